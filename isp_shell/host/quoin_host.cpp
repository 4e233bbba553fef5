/*
 * Opens the host's handles in dependency order, the driver over the database and the shell over
 * all three, and closes them in reverse, skipping any handle that is still null.
 */
#include "quoin_host.h"

KuCommonError quoinHost_open(QuoinHost* host) {
  KuCommonError result = KuDatabase_open(&host->database);
  if (!result) result = KuDriver_open(host->database, &host->driver);
  if (!result) result = KuCommonLogger_open(&host->logger);
  if (result) return result;
  const KuShellConfig config{host->database, host->driver, host->logger};
  return KuShell_open(&config, &host->shell);
}

void quoinHost_close(QuoinHost* host) {
  if (host->shell) KuShell_close(&host->shell);
  if (host->logger) KuCommonLogger_close(&host->logger);
  if (host->driver) KuDriver_close(&host->driver);
  if (host->database) KuDatabase_close(&host->database);
}
