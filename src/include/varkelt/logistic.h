/* Exported logistic routines. Every argument by address. */
#ifndef VARKELT_LOGISTIC_H
#define VARKELT_LOGISTIC_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
