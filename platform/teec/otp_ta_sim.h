// Simulated OTP trusted application: the one trusted application the
// simulated trusted OS of the development TEE client knows. It answers the
// RKEK-ID write command and keeps the fuse bank in a file.
#pragma once

#include <tee_client_api.h>

#include <array>
#include <cstdint>
#include <span>

// What the trusted side answers: a result and where it was decided.
struct OtpTaAnswer {
  TEEC_Result result;
  uint32_t origin;
};

// One decoded operation parameter as the trusted side sees it: its type and,
// for memory references, the bytes of the referenced window.
struct OtpTaParam {
  uint32_t type;
  std::span<const uint8_t> bytes;
};

using OtpTaParams = std::array<OtpTaParam, 4>;

// Session opening: the trusted OS routes by UUID, the application checks the
// login method and that no parameters were sent.
OtpTaAnswer otp_ta_open_session(const TEEC_UUID& uuid, uint32_t login, uint32_t param_types);

// Command invocation against the fuse bank stored at bank_path.
OtpTaAnswer otp_ta_invoke(const char* bank_path, uint32_t command, uint32_t param_types, const OtpTaParams& params);
