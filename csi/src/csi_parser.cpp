// Stream parser: frames CSI records out of an appended byte stream.
#include "vorn/csi_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vorn/csi_record.h"
#include "vorn/csi_statistics.h"
#include "vorn/csi_util.h"

namespace {

// Frames CSI records out of bytes appended in arbitrary pieces, keeping one global buffer in
// g_parser. vorn_csi_parser_buffer_append copies input in and calls
// vorn_csi_parser_buffer_process. That function checks the record at the front of the buffer,
// hands each whole one to vorn_csi_parser_packet_process, skips garbage a byte at a time, and
// moves leftover bytes to the front. packet_process sets the format byte, updates statistics, and
// passes the record to the registered callback, or to the dump when none is set. forced_format
// lives outside data, so it survives deinit.
struct parser_state {
  vorn_csi_data data{};
  std::int32_t forced_format = 0;  // outlives deinit
};
parser_state g_parser;

// A full buffer always holds a whole record or a byte to skip, so processing
// always frees space.
static_assert(VORN_CSI_PARSER_BUF_SIZE > VORN_CSI_MAX_RECORD);

// Level 255 makes the dump print the header and every data line.
constexpr int kDumpLevelFull = 255;
constexpr int kBrokenDumpBytes = 16;
constexpr int kUnalignedDumpBytes = 64;

// memcpy avoids an unaligned load, since p may point anywhere in the buffer.
std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Checks the record at p; 0 when it is complete and well formed, 1 when more
// bytes are needed, negative when the bytes at p are not a record. Messages
// carry the name of the calling operation.
std::int32_t check_record(const char* caller, const std::uint8_t* p, std::uint32_t n) {
  const vorn_csi_header h = vorn_csi_header_load(p);
  if (h.magic != VORN_CSI_MAGIC) {
    VORN_PRINT_AS(caller, "*Warning, skip the invalid magic flag 0x%X, expect 0x%X!\n", h.magic, VORN_CSI_MAGIC);
    return -1;
  }
  if (h.data_bytes % 4 != 0) {
    VORN_PRINT_AS(caller, "***Error, invalid data length %u, global_id=%d!\n", static_cast<unsigned>(h.data_bytes),
                  static_cast<int>(h.global_id));
    return -2;
  }
  // Magic and the multiple-of-4 size are checked before waiting for more bytes, so garbage is
  // rejected at once. E.g. data_bytes 400 needs VORN_CSI_HEADER_LEN + 400 bytes before the record
  // is judged.
  if (n < VORN_CSI_HEADER_LEN + h.data_bytes) return 1;
  const std::uint64_t expect = static_cast<std::uint64_t>(vorn_csi_word_count(h)) * 4;
  // More data than the header's word count is accepted; less is an error.
  if (h.data_bytes < expect) {
    VORN_PRINT_AS(caller, "***Error, invalid data length %u, expect %u!\n", static_cast<unsigned>(h.data_bytes),
                  static_cast<unsigned>(std::min<std::uint64_t>(expect, 0xFFFFFFFFu)));
    return -4;
  }
  return 0;
}

}  // namespace

std::int32_t vorn_csi_parser_init(vorn_csi_rx_callback callback, void* user_data, std::int32_t force_format) {
  vorn_util_show_version();
  auto& d = g_parser.data;
  if (d.initialized) {
    VORN_PRINT("***Error, already initialized!\n");
    return -1;
  }
  // Clears the callback, buffer and length together. forced_format is outside data and keeps its
  // value.
  d = {};
  d.buf_size = VORN_CSI_PARSER_BUF_SIZE;
  d.buf_len = 0;
  d.rx_buf = static_cast<std::uint8_t*>(std::malloc(d.buf_size));
  if (!d.rx_buf) {
    d.buf_size = 0;
    VORN_PRINT("***Error, fail to get Rx buffer!\n");
    return -2;
  }
  vorn_csi_statistics_reset();
  d.initialized = 1;
  // When registration fails, the buffer is freed and the parser goes back to uninitialized.
  if (callback && vorn_csi_parser_register_callback(callback, user_data) < 0) {
    std::free(d.rx_buf);
    d.rx_buf = nullptr;
    d.buf_size = 0;
    d.initialized = 0;
    VORN_PRINT("***Error, register RX callback failed!\n");
    return -3;
  }
  // A zero force_format keeps whatever format was forced before.
  if (force_format != 0) g_parser.forced_format = force_format;
  return 0;
}

std::int32_t vorn_csi_parser_deinit(vorn_csi_rx_callback callback) {
  auto& d = g_parser.data;
  if (!d.initialized) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  vorn_csi_statistics_dump(1, 0);
  // A callback other than the one registered is only warned about; the registered one is cleared
  // anyway.
  if (d.callback != callback) {
    VORN_PRINT("*Warning: invalid callback pCallback=0x%p!\n", reinterpret_cast<void*>(callback));
  }
  if (vorn_csi_parser_unregister_callback() < 0) VORN_PRINT("***Error, unregister RX callback failed!\n");
  d.callback = nullptr;
  d.user_data = nullptr;
  if (!d.rx_buf) {
    VORN_PRINT("*Warning: invalid RX_buf buffer!\n");
  } else {
    std::free(d.rx_buf);
    d.rx_buf = nullptr;
  }
  d.buf_size = 0;
  d.buf_len = 0;
  d.initialized = 0;
  return 0;
}

std::int32_t vorn_csi_parser_register_callback(vorn_csi_rx_callback callback, void* user_data) {
  auto& d = g_parser.data;
  if (!d.initialized) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  if (d.callback) {
    VORN_PRINT("***Error, already register, please unregster old callback first\n");
    return -2;
  }
  d.callback = callback;
  d.user_data = user_data;
  return 0;
}

std::int32_t vorn_csi_parser_unregister_callback() {
  auto& d = g_parser.data;
  if (!d.initialized) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  d.callback = nullptr;
  d.user_data = nullptr;
  return 0;
}

std::int32_t vorn_csi_parser_buffer_append(const void* data, std::uint16_t length) {
  auto& d = g_parser.data;
  if (!d.initialized) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  const auto* src = static_cast<const std::uint8_t*>(data);
  // Null data counts as zero length, but the loop below still runs once to process what is
  // buffered.
  std::uint32_t left = src ? length : 0;
  do {
    // Copies only what fits. Processing then frees space, so a long append is taken in rounds.
    std::uint32_t n = std::min(d.buf_size - d.buf_len, left);
    if (n > 0) {
      std::memcpy(d.rx_buf + d.buf_len, src, n);
      src += n;
      left -= n;
      d.buf_len += n;
    }
    // Processing after every copy is what frees room for the next round.
    if (d.buf_len > 0) vorn_csi_parser_buffer_process(&d);
  } while (left > 0);
  return 0;
}

std::int32_t vorn_csi_parser_buffer_process(vorn_csi_data* context) {
  if (!context || !context->rx_buf) {
    VORN_PRINT("***Error, invalid pVorn_csi_data!\n");
    return -1;
  }
  std::uint8_t* const base = context->rx_buf;
  std::uint8_t* p = base;
  // min keeps processing inside the allocation even if buf_len has grown past buf_size.
  std::uint32_t n = std::min(context->buf_len, context->buf_size);
  std::int32_t status = 0;
  while (n >= VORN_CSI_HEADER_LEN) {
    // Magic found at an offset that is not a multiple of 4 and past the first 3 bytes: the
    // remaining bytes move to the buffer start so the record becomes aligned. Within the first 3
    // bytes it is only reported.
    if (load_u32(p) == VORN_CSI_MAGIC && (p - base) % 4 != 0) {
      if (p - base > 3) {
        VORN_PRINT("*Warning, not aligment, ptr=0x%p with len=%d, and tryto align to buffer header!\n",
                   static_cast<void*>(p), static_cast<int>(n));
        std::memmove(base, p, n);
        p = base;
      } else {
        VORN_PRINT("***Error, not aligment ptr=0x%p\n", static_cast<void*>(p));
        vorn_csi_util_hexdump("unalignment", p, kUnalignedDumpBytes);
      }
    }
    std::int32_t check = check_record(__func__, p, n);
    // An incomplete record stops the loop; its bytes stay for the next append.
    if (check == 1) break;
    if (check < 0) {
      status = check;
      vorn_csi_util_hexdump("Broken", p, kBrokenDumpBytes);
      // Skips one byte and retries, so the parser finds the next magic inside garbage.
      ++p;
      --n;
      VORN_PRINT("*Warning, try to detect next one, 0x%X, left_len=%d\n", *p, static_cast<int>(n));
      continue;
    }
    const std::uint32_t length = VORN_CSI_HEADER_LEN + vorn_csi_header_load(p).data_bytes;
    // status is overwritten per record, so a good record after a bad one returns its own code.
    status = vorn_csi_parser_packet_process(context, p, length);
    if (status < 0) VORN_PRINT("***Error, process packet fail!\n");
    p += length;
    n -= length;
  }
  // Leftover bytes move to the front so the next append continues the partial record.
  if (n > 0 && p != base) std::memmove(base, p, n);
  context->buf_len = n;
  if (status < 0) VORN_PRINT("***Error, ret=%d!\n", static_cast<int>(status));
  return status;
}

// Hands out pointers into the global state, so a caller can fill the buffer directly and update
// buf_len before calling vorn_csi_parser_buffer_process.
std::int32_t vorn_csi_parser_buffer_retrieve(vorn_csi_data** context, std::uint8_t** rx_buf, std::uint32_t** buf_size,
                                             std::uint32_t** buf_len) {
  auto& d = g_parser.data;
  if (!d.initialized) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  if (!rx_buf || !buf_size || !buf_len) {
    VORN_PRINT("***Error, invalid parameter, ppRX_Buf=0x%p, \npBuf_size=0x%p, pBuf_len=0x%p!\n",
               static_cast<void*>(rx_buf), static_cast<void*>(buf_size), static_cast<void*>(buf_len));
    return -2;
  }
  // context is optional; the other three outputs are required.
  if (context) *context = &d;
  *rx_buf = d.rx_buf;
  *buf_size = &d.buf_size;
  *buf_len = &d.buf_len;
  return 0;
}

std::int32_t vorn_csi_parser_packet_process(vorn_csi_data* context, std::uint8_t* record, std::uint32_t length) {
  if (!context) {
    VORN_PRINT("***Error, invalid pVorn_csi_data!\n");
    return -1;
  }
  if (!record) {
    VORN_PRINT("***Error, invalid pkt!\n");
    return -2;
  }
  if (length < VORN_CSI_HEADER_LEN) {  // also refuses 0
    VORN_PRINT("***Error, invalid pkt_len!\n");
    return -3;
  }
  // The low byte of a forced format overrides the record's format; without one, format 0 becomes
  // 1.
  if (g_parser.forced_format != 0) {
    record[VORN_CSI_OFF_FORMAT] = static_cast<std::uint8_t>(g_parser.forced_format & 0xFF);
  } else if (record[VORN_CSI_OFF_FORMAT] == 0) {
    record[VORN_CSI_OFF_FORMAT] = 1;
  }
  vorn_csi_statistics_node_update(record, length);
  // With a callback, its result is returned and the record is not dumped.
  if (context->callback) return context->callback(context->user_data, record, length);
  return vorn_csi_parser_packet_dump(context->user_data, record, static_cast<std::int32_t>(length), kDumpLevelFull);
}
