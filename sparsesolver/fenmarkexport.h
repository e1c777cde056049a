// Marks what fenmark64 exports; everything else stays hidden.
#pragma once

#define FENMARK_API __attribute__((visibility("default")))
