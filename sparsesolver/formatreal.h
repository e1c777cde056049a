// The compact number text of the printer; internal to fenmark64 and its tests.
#pragma once

// Writes x into buffer (at least 15 characters) and returns buffer: "nan";
// integers from 1 to below 10^7 as integers; "0"; "inf" or "-inf" from 1e35
// on; otherwise a mantissa with six decimals and an exponent, "1.234500E3".
// Magnitudes below 1e-18 count as 0.
char* formatReal(float x, char* buffer);
