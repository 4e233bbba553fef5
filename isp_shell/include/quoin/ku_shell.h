// libquoin: the ISP tuning shell. A host opens one shell over its tuning
// database, ISP driver and message logger, hands it JSON request texts and
// sends back the JSON replies.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hemmet/ku_common.h"
#include "praxo/ku_json.h"
#include "sarn/ku_driver.h"
#include "welk/ku_database.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KuShell KuShell;

/* Three handles owned by the host; the shell copies them and never releases them. */
typedef struct KuShellConfig {
  KuDatabase* database;
  KuDriver* driver;
  KuCommonLogger* logger;
} KuShellConfig;

/* A category handler: the key text and the reply's "value" node. */
typedef KuCommonError (*KuShellHandler)(KuShell* shell, const char* key, KuJsonValue* value);
/* A hook: run with the category's settings record as owner. */
typedef KuCommonError (*KuShellHook)(KuShell* shell, void* owner);

/* Stores the new shell at *shell at once; a failed open leaves the partly
 * built shell there, to be released with KuShell_close. */
KuCommonError KuShell_open(const KuShellConfig* config, KuShell** shell);
KuCommonError KuShell_close(KuShell** shell);

/* Answers one request text (one object or an array of objects). On success
 * *reply holds a heap text that belongs to the caller: release it with
 * KuShell_freeReply. On failure *reply is null. Several threads may call this
 * on one shell; calls are served one at a time. */
KuCommonError KuShell_process(KuShell* shell, const char* request, char** reply);
void KuShell_freeReply(char** reply);

/* The name every client message starts with. */
#define KU_SHELL_NAME "Shell"
/* Client messages are cut to this many bytes, terminator included. */
#define KU_SHELL_MESSAGE_SIZE 300

#ifdef __cplusplus
}
#endif
