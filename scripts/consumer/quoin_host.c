/* A C host of libquoin built from the installed packages alone: opens the
 * tuning database, ISP driver and message logger itself, hands them to a shell
 * and answers one request. Prints the reply; exits 0 only when the reply
 * carries the value asked for. */
#include <quoin/ku_shell.h>

#include <stdio.h>
#include <string.h>

static const char kRequest[] = "{\"category\":\"ISP\",\"key\":\"hwId\"}";

int main(void) {
  KuDatabase* database = NULL;
  KuDriver* driver = NULL;
  KuCommonLogger* logger = NULL;
  KuShell* shell = NULL;
  char* reply = NULL;
  int ok = 0;

  KuCommonTracer_setLevel(KuCommonTracerHandle, 4); /* keep standard error quiet */
  KuCommonError result = KuDatabase_open(&database);
  if (!result) result = KuDriver_open(database, &driver);
  if (!result) result = KuCommonLogger_open(&logger);
  if (!result) {
    const KuShellConfig config = {database, driver, logger};
    result = KuShell_open(&config, &shell);
  }
  if (!result) result = KuShell_process(shell, kRequest, &reply);
  if (!result && reply) {
    printf("%s\n", reply);
    ok = strstr(reply, "\"hwId\"") != NULL && strstr(reply, "\"current\"") != NULL;
  } else {
    fprintf(stderr, "quoin_host: %s (%u)\n", KuCommonError_text(result), (unsigned)result);
  }
  KuShell_freeReply(&reply);
  if (shell) KuShell_close(&shell);
  if (logger) KuCommonLogger_close(&logger);
  if (driver) KuDriver_close(&driver);
  if (database) KuDatabase_close(&database);
  return ok ? 0 : 1;
}
