// Internal entry points of the capture modules, shared between them and with
// the tests and benchmarks of this tree. Not installed: nothing outside the
// tree may rely on them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "vorn/csi_receive.h"
#include "vorn/csi_session.h"

// The module's session record, shared with the device bring-up.
vorn_csi_session_state& _vorn_csi_session_state();

// Puts the saved power-save and radio states back, without the session guard
// and without touching the trigger sessions; 0 when nothing was saved.
int32_t _vorn_csi_device_restore();

// The module's receive record (read-only use).
const vorn_csi_data_state& _vorn_csi_data_state();
// Copy feed instead of zero-copy: the thread reads into its own buffer and
// appends to the parser. Takes effect at the next init; for comparison runs.
void _vorn_csi_data_set_copy_feed(bool copy);
// Allocator of the copy-feed buffer (null restores malloc); lets a run
// exercise the out-of-memory exit of the thread.
void _vorn_csi_data_set_allocator(void* (*alloc)(size_t));
// Starts the receive thread (null restores pthread_create with default
// attributes); lets a run exercise the thread start failures.
using vorn_csi_thread_start = int (*)(pthread_t* thread, void* (*fn)(void*), void* arg);
void _vorn_csi_data_set_thread_start(vorn_csi_thread_start start);
// How many 10 ms polls the start waits for the thread to report in (0
// restores the normal 3,000, that is 30 s).
void _vorn_csi_data_set_start_polls(int polls);
// The UDP receive buffer the socket asks for and whether it may go past the
// system limit when privileged (bytes 0 restores the normal request and
// force). A run can so stand in for a stock kernel on any machine.
void _vorn_csi_data_set_socket_buffer(int bytes, bool allow_force);
// Datagrams taken several per receive call (the default) or one per read;
// for comparison runs.
void _vorn_csi_data_set_batch(bool batch);
