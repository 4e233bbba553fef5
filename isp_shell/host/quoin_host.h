// A shell over the stand-in database, simulated driver and message logger, as
// tuning_host, the tests, the fuzz targets and the benchmark set it up. Not
// part of libquoin: a board host makes its handles with its own libraries.
#pragma once

#include "quoin/ku_shell.h"

struct QuoinHost {
  KuDatabase* database = nullptr;
  KuDriver* driver = nullptr;
  KuCommonLogger* logger = nullptr;
  KuShell* shell = nullptr;
};

// Opens database, driver, logger and shell in that order; the first failure is
// returned and what was made stays for quoinHost_close.
KuCommonError quoinHost_open(QuoinHost* host);
// Closes whatever quoinHost_open made, shell first; safe on a partly made host.
void quoinHost_close(QuoinHost* host);
