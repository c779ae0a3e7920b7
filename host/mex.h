/* The array and plug-in interface that a MEX plug-in is written against:
 * the subset this project uses, with the host's standard names, signatures
 * and class numbers, so that one gateway source builds against these
 * stand-in libraries (libmx, libmex, libut) and against a real host's header. */
#ifndef CULL_HOST_MEX_H
#define CULL_HOST_MEX_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#include <stdint.h>
#endif

/* Exports from libmx, libmex and libut (the host's utilities, where a
 * plug-in finds utIsInterruptPending; the host's headers do not declare it,
 * so the plug-in declares it itself). ELF needs only default visibility (the
 * plug-in may be built with hidden as its default); Windows DLLs need
 * export while a library is being built and import everywhere else. */
#if defined(_WIN32)
#if defined(CULL_BUILDING_MX)
#define CULL_MX_API __declspec(dllexport)
#else
#define CULL_MX_API __declspec(dllimport)
#endif
#if defined(CULL_BUILDING_MEX)
#define CULL_MEX_API __declspec(dllexport)
#else
#define CULL_MEX_API __declspec(dllimport)
#endif
#if defined(CULL_BUILDING_UT)
#define CULL_UT_API __declspec(dllexport)
#else
#define CULL_UT_API __declspec(dllimport)
#endif
#define CULL_NORETURN __declspec(noreturn)
#define CULL_NORETURN_AFTER
#elif defined(__GNUC__)
#define CULL_MX_API __attribute__((visibility("default")))
#define CULL_MEX_API __attribute__((visibility("default")))
#define CULL_UT_API __attribute__((visibility("default")))
#define CULL_NORETURN
#define CULL_NORETURN_AFTER __attribute__((noreturn))
#else
#define CULL_MX_API
#define CULL_MEX_API
#define CULL_UT_API
#define CULL_NORETURN
#define CULL_NORETURN_AFTER
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxLOGICAL_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxVOID_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
  mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Element types of logical and char arrays. */
typedef bool mxLogical;
#ifdef __cplusplus
typedef char16_t mxChar;
#else
typedef uint16_t mxChar;
#endif

/* Ends the plug-in call with this message as its error; never returns. */
CULL_NORETURN CULL_MEX_API void mexErrMsgTxt(const char* message) CULL_NORETURN_AFTER;
/* The same with an identifier ("component:mnemonic", what a caller's catch
 * sees) and a printf-style format for the message. */
CULL_NORETURN CULL_MEX_API void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...)
    CULL_NORETURN_AFTER;

/* Class and shape. */
CULL_MX_API mxClassID mxGetClassID(const mxArray* a);
CULL_MX_API bool mxIsDouble(const mxArray* a);
CULL_MX_API bool mxIsNumeric(const mxArray* a); /* double, single and the integer classes */
CULL_MX_API bool mxIsLogical(const mxArray* a);
CULL_MX_API bool mxIsComplex(const mxArray* a);
CULL_MX_API bool mxIsSparse(const mxArray* a);
CULL_MX_API bool mxIsChar(const mxArray* a);
CULL_MX_API bool mxIsStruct(const mxArray* a);
CULL_MX_API size_t mxGetM(const mxArray* a);
CULL_MX_API size_t mxGetN(const mxArray* a);
CULL_MX_API size_t mxGetNumberOfElements(const mxArray* a);

/* Data. Real and imaginary parts are stored apart; both calls give the real
 * part (as double* whatever the class), or NULL when there is none. */
CULL_MX_API double* mxGetPr(const mxArray* a);
CULL_MX_API void* mxGetData(const mxArray* a);
/* Element 0 of a numeric, logical or char array as a double (the real part
 * if complex); 0 for an empty array and for other classes. */
CULL_MX_API double mxGetScalar(const mxArray* a);

/* Creation; NULL when memory runs out or the request is invalid (negative
 * dimensions, a class that is not numeric). Data starts zero-filled. */
CULL_MX_API mxArray* mxCreateDoubleScalar(double value);
CULL_MX_API mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity);
CULL_MX_API mxArray* mxCreateNumericMatrix_700(int m, int n, mxClassID classID, mxComplexity complexity);
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#define mxCreateNumericMatrix mxCreateNumericMatrix_700
/* A 1 x strlen(text) char array holding the text (0 x 0 for ""). */
CULL_MX_API mxArray* mxCreateString(const char* text);
/* Copies a char array into buffer as a C string; 0 when it is a char array
 * whose every character fits in buflen - 1 bytes, and otherwise 1 with the
 * buffer left as it was. */
CULL_MX_API int mxGetString(const mxArray* a, char* buffer, size_t buflen);

/* Struct arrays: m x n elements, each with the given fields, all unset
 * (NULL). A value belongs to the struct once set and is destroyed with it;
 * setting the field again hands the old value back to the caller, who must
 * destroy it, as on a real host. */
CULL_MX_API mxArray* mxCreateStructMatrix(size_t m, size_t n, int nfields, const char** fieldnames);
CULL_MX_API void mxSetField(mxArray* a, size_t index, const char* fieldname, mxArray* value);
/* The value of a field; NULL when it is unset, or there is no such field. */
CULL_MX_API mxArray* mxGetField(const mxArray* a, size_t index, const char* fieldname);
CULL_MX_API int mxGetNumberOfFields(const mxArray* a);
/* The name of field `number` (from 0); NULL beyond the last. */
CULL_MX_API const char* mxGetFieldNameByNumber(const mxArray* a, int number);

/* Destroys an array and its data (a struct's fields too); NULL is ignored. */
CULL_MX_API void mxDestroyArray(mxArray* a);

/* Host memory: NULL when a nonzero request cannot be met; a zero request
 * gives a unique block. Blocks still live when a plug-in call ends are
 * freed by the host. mxFree(NULL) does nothing. */
CULL_MX_API void* mxMalloc(size_t bytes);
CULL_MX_API void mxFree(void* block);

/* What the plug-in defines and the host calls. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
