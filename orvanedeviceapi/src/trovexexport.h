/* Marks what trovex64 exports; everything else stays hidden. */
#ifndef TROVEX_TROVEXEXPORT_H
#define TROVEX_TROVEXEXPORT_H

#define TROVEX_API __attribute__((visibility("default")))

#endif
