// Exported streaming entry points of libnorva_sdr: record checks, then the shared engine.
#include "device_record.h"
#include "stream_policy.h"
#ifdef NORVA_EMBEDDED
#include "embedded/norva_embedded.h"
#endif

using norva_sdr::check_record;
using norva_sdr::KestrelStream;
using norva_sdr::KestrelSyncStream;

extern "C" {

// Every entry point runs check_record first and returns its code unchanged, so the shared engine
// is only reached with a record that passed the check. The engine's result is returned as it is.
int norva_sdr_read_async(norva_sdr_dev_t* dev, norva_sdr_cb_t cb, void* ctx, uint32_t buf_count,
                         uint32_t buf_length) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return KestrelStream::read_async(*dev, cb, ctx, buf_count, buf_length);
}

// The engine's cancel gives no result here, so this returns NORVA_SDR_OK whenever the record check
// passes, whether or not a stream was running.
int norva_sdr_cancel_async(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  KestrelStream::cancel_async(*dev);
  return NORVA_SDR_OK;
}

#ifdef NORVA_EMBEDDED
// The front end's cancel that also stops a read not yet running (norva_embedded.h).
int norva_sdr_embedded_latch_cancel(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  KestrelStream::latch_cancel(*dev);
  return NORVA_SDR_OK;
}

// Like the latch call above, this returns NORVA_SDR_OK once the record check passes.
int norva_sdr_embedded_clear_cancel_latch(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  KestrelStream::clear_cancel_latch(*dev);
  return NORVA_SDR_OK;
}
#endif

int norva_sdr_start_sync(norva_sdr_dev_t* dev, uint32_t buf_length) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return KestrelSyncStream::start(*dev, buf_length);
}

int norva_sdr_read_sync(norva_sdr_dev_t* dev, float* samples, int* actual_buf_length) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return KestrelSyncStream::read(*dev, samples, actual_buf_length);
}

// Stopping reports NORVA_SDR_OK after the record check, since the engine's stop returns nothing
// here.
int norva_sdr_stop_sync(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  KestrelSyncStream::stop(*dev);
  return NORVA_SDR_OK;
}

// Allocation can fail, so the engine's return code is passed back, unlike the free call below.
int norva_sdr_alloc_buffers(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return KestrelStream::alloc_buffers(*dev);
}

int norva_sdr_free_buffers(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  KestrelStream::free_buffers(*dev);
  return NORVA_SDR_OK;
}

}  // extern "C"
