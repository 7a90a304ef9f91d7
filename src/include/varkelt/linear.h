/* Exported linear routines. Every argument by address. */
#ifndef VARKELT_LINEAR_H
#define VARKELT_LINEAR_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
