// Controls of the development TEE client, read from the environment when a
// context is created. Only the simulated client reads them; the programs built
// on it take no configuration from the environment.
#pragma once

// Path of the simulated fuse bank file. Unset or empty: no TEE is present and
// TEEC_InitializeContext answers TEEC_ERROR_ITEM_NOT_FOUND.
#define VORN_TEEC_ENV_FUSE_BANK "VORN_TEEC_FUSE_BANK"

// Injected failures: "step=result[,step=result...]" with step one of context,
// session, shm, invoke and result a 32-bit number (0x... hexadecimal or
// decimal). The named call answers that result without doing anything.
#define VORN_TEEC_ENV_FAIL "VORN_TEEC_FAIL"

// Optional trace file: every client call is appended to it as one line.
#define VORN_TEEC_ENV_TRACE "VORN_TEEC_TRACE"
