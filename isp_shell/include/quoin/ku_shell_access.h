// Value access helpers: move one setting between a field of a settings record
// and the "current" member of a request's "value" node, in the direction of
// the current item, running the category's refresh (before) and push (after)
// hooks around the move. Pushes are deferred within one request array.
#pragma once

#include "quoin/ku_shell.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KuShellPoint {
  int32_t x;
  int32_t y;
} KuShellPoint;

typedef KuCommonError (*KuShellStatistics)(void* owner, KuJsonValue* node);

KuCommonError KuShellAccess_before(KuShell* shell, void* owner, KuShellHook hook);
KuCommonError KuShellAccess_after(KuShell* shell, void* owner, KuShellHook hook);

KuCommonError KuShellAccess_bool(KuShell* shell, void* owner, KuJsonValue* value, bool* field, KuShellHook before,
                                 KuShellHook after);
KuCommonError KuShellAccess_bools(KuShell* shell, void* owner, KuJsonValue* value, bool* field, uint64_t count,
                                  KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_integer(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                    uint32_t width, KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_integers(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                     uint32_t width, uint64_t count, KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_integers22(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                       uint32_t width, uint64_t rows, uint64_t columns, KuShellHook before,
                                       KuShellHook after);
KuCommonError KuShellAccess_integers33(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                       uint32_t width, uint64_t d1, uint64_t d2, uint64_t d3, KuShellHook before,
                                       KuShellHook after);
KuCommonError KuShellAccess_float(KuShell* shell, void* owner, KuJsonValue* value, float* field, KuShellHook before,
                                  KuShellHook after);
KuCommonError KuShellAccess_floats(KuShell* shell, void* owner, KuJsonValue* value, float* field, uint64_t count,
                                   KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_floats22(KuShell* shell, void* owner, KuJsonValue* value, float* field, uint64_t rows,
                                     uint64_t columns, KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_floats33(KuShell* shell, void* owner, KuJsonValue* value, float* field, uint64_t d1,
                                     uint64_t d2, uint64_t d3, KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_double(KuShell* shell, void* owner, KuJsonValue* value, double* field, KuShellHook before,
                                   KuShellHook after);
KuCommonError KuShellAccess_doubles(KuShell* shell, void* owner, KuJsonValue* value, double* field, uint64_t count,
                                    KuShellHook before, KuShellHook after);
/* Write: at most size - 1 bytes of the text are kept, the rest of the field is
 * zero-filled, so the field always reads back as text. */
KuCommonError KuShellAccess_string(KuShell* shell, void* owner, KuJsonValue* value, char* field, size_t size,
                                   KuShellHook before, KuShellHook after);
/* "currentText" as a decimal text; a write without leading digits, or beyond
 * the 64-bit range, leaves the field as it is. */
KuCommonError KuShellAccess_option(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                   uint32_t width, KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_curve(KuShell* shell, void* owner, KuJsonValue* value, KuShellPoint* points, uint64_t count,
                                  KuShellHook before, KuShellHook after);
/* Write: the decoded block (malloc, one zero byte after the data) replaces
 * *data, the previous block is freed, and *length gets the decoded length.
 * Without a text in "current" the block stays as it is. */
KuCommonError KuShellAccess_base64(KuShell* shell, void* owner, KuJsonValue* value, uint8_t** data, size_t* length,
                                   KuShellHook before, KuShellHook after);
KuCommonError KuShellAccess_files(KuShell* shell, void* owner, KuJsonValue* value, uint64_t* count,
                                  KuCommonBuffer** buffers, const char* mediaType, KuShellHook before,
                                  KuShellHook after);
KuCommonError KuShellAccess_statistics(KuShell* shell, void* owner, KuJsonValue* value, KuShellStatistics statistics,
                                       KuShellHook before, KuShellHook after);

#ifdef __cplusplus
}
#endif
