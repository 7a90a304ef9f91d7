/* Exported crossval routines. Every argument by address. */
#ifndef VARKELT_CROSSVAL_H
#define VARKELT_CROSSVAL_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
