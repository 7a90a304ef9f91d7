/* Exported paths routines. Every argument by address. */
#ifndef VARKELT_PATHS_H
#define VARKELT_PATHS_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
