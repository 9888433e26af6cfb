// Exported streaming entry points of libnorva: record checks, then the shared engine.
#include "device_record.h"
#include "stream_policy.h"
#ifdef NORVA_EMBEDDED
#include "embedded/norva_embedded.h"
#endif

using norva::check_record;
using norva::ClassicStream;
using norva::ClassicSyncStream;

extern "C" {

// Runs the check on the record first and returns its code unchanged when it fails; only a record
// that passes reaches the shared engine, whose result is returned as is.
int norva_rx_read_async(norva_dev_t* dev, norva_rx_cb_t cb, void* ctx, uint32_t buf_count,
                        uint32_t buf_length) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  return ClassicStream::read_async(*dev, cb, ctx, buf_count, buf_length);
}

// Returns NORVA_OK whenever the record passes the check, because the engine's cancel gives this
// entry point no code to pass on.
int norva_rx_cancel_async(norva_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  ClassicStream::cancel_async(*dev);
  return NORVA_OK;
}

#ifdef NORVA_EMBEDDED
// The front end's cancel that also stops a read not yet running (norva_embedded.h).
int norva_embedded_latch_cancel(norva_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  ClassicStream::latch_cancel(*dev);
  return NORVA_OK;
}

int norva_embedded_clear_cancel_latch(norva_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  ClassicStream::clear_cancel_latch(*dev);
  return NORVA_OK;
}
#endif

// The synchronous calls use the same classic policy as the asynchronous ones. Its synchronous
// start sends the stream request and then clears the stream-idle bit. Its synchronous stop only
// raises that bit again.
int norva_rx_start_sync(norva_dev_t* dev, uint32_t buf_length) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  return ClassicSyncStream::start(*dev, buf_length);
}

// The engine's read result is returned directly; only the record check is done here.
int norva_rx_read_sync(norva_dev_t* dev, float* samples, int* actual_buf_length) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  return ClassicSyncStream::read(*dev, samples, actual_buf_length);
}

// Stopping reports NORVA_OK for any record that passes the check.
int norva_rx_stop_sync(norva_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  ClassicSyncStream::stop(*dev);
  return NORVA_OK;
}

// Buffer allocation is checked like the stream calls; the engine's error code, for example
// NORVA_ERR_NO_MEM from the policy, comes back unchanged.
int norva_alloc_buffers(norva_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  return ClassicStream::alloc_buffers(*dev);
}

int norva_free_buffers(norva_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  ClassicStream::free_buffers(*dev);
  return NORVA_OK;
}

}  // extern "C"
