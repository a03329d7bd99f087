/*
 * Gives the audio input and output code a blocking interface over libpulse, whose work runs on a
 * threaded main loop. A caller takes the loop's lock, starts a request and waits; the callback
 * runs on the loop thread, stores its answer and signals, and the waiter then checks the state
 * again. A connection comes first, then the default device, then a stream on it that is opened and
 * finally started. Failures of libpulse are mapped to the program's own stream error kinds.
 */
#include "pulse_common.h"

#include <cstring>
#include <string>

namespace ravlen::platform::os {

// Several codes fold into one kind, since callers act on the kind alone; a code not listed here
// becomes Backend.
StreamErrorKind pulse_error_kind(int code) {
  switch (code) {
    case PA_ERR_ACCESS:
      return StreamErrorKind::PermissionDenied;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_VERSION:
    case PA_ERR_NOTIMPLEMENTED:
      return StreamErrorKind::HostUnavailable;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
      return StreamErrorKind::DeviceNotAvailable;
    case PA_ERR_BUSY:
      return StreamErrorKind::DeviceBusy;
    case PA_ERR_INVALID:
      return StreamErrorKind::InvalidInput;
    case PA_ERR_NOTSUPPORTED:
      return StreamErrorKind::UnsupportedOperation;
    case PA_ERR_TOOLARGE:
      return StreamErrorKind::ResourceExhausted;
    default:
      return StreamErrorKind::Backend;
  }
}

// The kind travels as a tag in the error's second argument, beside the readable text.
Error pulse_error(int code) {
  const char* text = pa_strerror(code);
  return Error(text ? text : "unknown audio error", std::string(error_kind_tag(pulse_error_kind(code))));
}

Result<std::shared_ptr<PulseLoop>> PulseLoop::connect(std::string_view client_name) {
  // Owned from the start, so each early return below runs the destructor, which copes with a
  // half-built object.
  std::shared_ptr<PulseLoop> p(new PulseLoop());
  p->loop_ = pa_threaded_mainloop_new();
  if (!p->loop_) return Error("cannot create the audio main loop");
  std::string name(client_name);
  p->context_ = pa_context_new(pa_threaded_mainloop_get_api(p->loop_), name.c_str());
  if (!p->context_) return Error("cannot create the audio context");
  pa_context_set_state_callback(
      p->context_, [](pa_context*, void* loop) { static_cast<PulseLoop*>(loop)->signal(); }, p.get());
  // Until this call no second thread exists, so the setup above needs no lock; from here on the
  // context may be touched only under it.
  if (pa_threaded_mainloop_start(p->loop_) < 0) return Error("cannot start the audio main loop");
  p->started_ = true;

  // Declared after p, so on an early return the lock is released before p's destructor takes it
  // again and stops the loop.
  PulseLock lock(*p);
  // With PA_CONTEXT_NOAUTOSPAWN, a missing server makes the connection fail instead of starting a
  // new daemon.
  if (pa_context_connect(p->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return p->last_error();
  for (;;) {
    pa_context_state_t st = pa_context_get_state(p->context_);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) return p->last_error();
    p->wait();
  }
  return p;
}

PulseLoop::~PulseLoop() {
  if (context_) {
    if (started_) lock();
    // Disconnecting changes the state and would call back into this half-destroyed object.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (started_) unlock();
  }
  if (loop_) {
    // Must be called without the lock: stopping waits for the loop thread, which may need the lock
    // to finish.
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

// Waits for op and drops its reference; call it with the lock held. A null op, meaning the request
// was never sent, and a cancelled one give false. True says only that the request ended, not that
// it succeeded, so callers check the stored answer too. The state is tested in a loop because
// other callbacks signal the same loop.
bool PulseLoop::finish(pa_operation* op) {
  if (!op) return false;
  pa_operation_state_t st;
  while ((st = pa_operation_get_state(op)) == PA_OPERATION_RUNNING) wait();
  pa_operation_unref(op);
  return st == PA_OPERATION_DONE;
}

namespace {

// Lives on the caller's stack, which is sound because finish() doesn't return while the operation
// can still call back.
struct DeviceQuery {
  PulseLoop* loop;
  PulseDeviceKind kind;
  PulseDeviceInfo info;
  bool found = false;
};

template <typename Info>
void take_device_info(const Info* info, int eol, void* p) {
  auto* q = static_cast<DeviceQuery*>(p);
  // libpulse calls once per entry with eol 0, then once more with a nonzero eol and no entry, at
  // the end or on an error; an unknown device thus leaves found false.
  if (eol == 0 && info) {
    q->found = true;
    q->info.spec = info->sample_spec;
    q->info.map = info->channel_map;
  }
  q->loop->signal();
}

}  // namespace

// Asks in two steps, first for the default device's name, then for its format by that name. An
// empty optional means there is no such device; an error means a request failed.
Result<std::optional<PulseDeviceInfo>> default_device_info(PulseLoop& loop, PulseDeviceKind kind) {
  DeviceQuery q{&loop, kind, {}};
  PulseLock lock(loop);
  pa_operation* op = pa_context_get_server_info(
      loop.context(),
      [](pa_context*, const pa_server_info* info, void* p) {
        auto* q = static_cast<DeviceQuery*>(p);
        if (info) {
          const char* name = q->kind == PulseDeviceKind::Sink ? info->default_sink_name : info->default_source_name;
          // Copied, since the server info is valid only during the callback.
          if (name) q->info.name = name;
        }
        q->loop->signal();
      },
      &q);
  if (!loop.finish(op)) return loop.last_error();
  if (q.info.name.empty()) return std::optional<PulseDeviceInfo>();
  if (kind == PulseDeviceKind::Sink) {
    op = pa_context_get_sink_info_by_name(
        loop.context(), q.info.name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* p) { take_device_info(info, eol, p); }, &q);
  } else {
    op = pa_context_get_source_info_by_name(
        loop.context(), q.info.name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* p) { take_device_info(info, eol, p); }, &q);
  }
  if (!loop.finish(op)) return loop.last_error();
  if (!q.found) return std::optional<PulseDeviceInfo>();
  return std::optional<PulseDeviceInfo>(std::move(q.info));
}

pa_sample_format_t to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return PA_SAMPLE_INVALID;
  }
}

Result<pa_sample_spec> PulseDevice::stream_spec(uint32_t rate, uint16_t channels, SampleFormat format) const {
  pa_sample_spec spec{to_pulse(format), rate, static_cast<uint8_t>(channels)};
  // Tests the original channel count because the cast above keeps just the low 8 bits: 258
  // channels would become 2 and pass as stereo.
  if (spec.format == PA_SAMPLE_INVALID || channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return StreamError{StreamErrorKind::UnsupportedConfig, std::nullopt}.to_error();
  }
  return spec;
}

// The device's map fits only a stream with the same number of channels; for a 6-channel device and
// a stereo stream the result is null, and libpulse picks its default map. The pointer is into this
// object.
const pa_channel_map* PulseDevice::channel_map(const pa_sample_spec& spec) const {
  return info.map.channels == spec.channels ? &info.map : nullptr;
}

Result<std::optional<PulseDevice>> open_default_device(PulseDeviceKind kind) {
  auto loop = PulseLoop::connect("Amber Pelican");
  if (!loop) return loop.error();
  auto device = default_device_info(**loop, kind);
  if (!device) return device.error();
  if (!*device) return std::optional<PulseDevice>();
  return std::optional<PulseDevice>(PulseDevice{std::move(*loop), std::move(**device)});
}

pa_buffer_attr server_buffer_attr() {
  pa_buffer_attr attr;
  // All bits set makes each 32-bit field (uint32_t)-1, which libpulse reads as "let the server
  // choose".
  std::memset(&attr, 0xff, sizeof attr);
  return attr;
}

PulseStream::~PulseStream() {
  if (!stream_) return;
  // Keeps the loop thread out of the callbacks during teardown, and is released before the loop_
  // member lets go of the loop.
  PulseLock lock(*loop_);
  // Disconnecting fires the state callback once more: detach first.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

// Returns once the server has accepted the stream, which stays corked until start(). On failure
// stream_ stays set and the destructor cleans it up.
Status PulseStream::open(const PulseStreamSetup& setup) {
  PulseLock lock(*loop_);
  stream_ = pa_stream_new(loop_->context(), setup.name, &setup.spec, setup.map);
  if (!stream_) return loop_->last_error();
  pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | setup.flags);
  int connected;
  if (setup.kind == PulseDeviceKind::Source) {
    pa_stream_set_read_callback(stream_, setup.on_data, setup.data_target);
    connected = pa_stream_connect_record(stream_, setup.device.c_str(), &setup.buffer, flags);
  } else {
    pa_stream_set_write_callback(stream_, setup.on_data, setup.data_target);
    connected = pa_stream_connect_playback(stream_, setup.device.c_str(), &setup.buffer, flags, nullptr, nullptr);
  }
  if (connected < 0) return loop_->last_error();
  for (;;) {
    pa_stream_state_t st = pa_stream_get_state(stream_);
    if (st == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(st)) return loop_->last_error();
    loop_->wait();
  }
}

Status PulseStream::start() {
  PulseLock lock(*loop_);
  // Set under the lock before uncorking, so a later failure reaches on_error_; a failure before
  // this point is returned by open() instead.
  started_ = true;
  struct Answer {
    PulseLoop* loop;
    int ok = 0;
  } answer{loop_.get()};
  pa_operation* op = pa_stream_cork(
      stream_, 0,
      [](pa_stream*, int ok, void* p) {
        auto* a = static_cast<Answer*>(p);
        a->ok = ok;
        a->loop->signal();
      },
      &answer);
  // The request can complete and still be refused, which shows as ok being 0.
  if (!loop_->finish(op) || !answer.ok) return loop_->last_error();
  return {};
}

// Runs on the loop thread with the lock held, and so does on_error_, which therefore must not wait
// on the loop. The signal comes first to wake open().
void PulseStream::on_state(pa_stream* s, void* self) {
  auto* me = static_cast<PulseStream*>(self);
  me->loop_->signal();
  if (pa_stream_get_state(s) != PA_STREAM_FAILED || !me->started_) return;
  // A failed stream delivers nothing more, whatever libpulse calls the cause.
  const int code = pa_context_errno(pa_stream_get_context(s));
  StreamErrorKind kind = pulse_error_kind(code);
  // Raises a kind that counts as recoverable to a fatal one, so the receiver doesn't go on waiting
  // for data.
  if (!is_fatal(kind)) kind = StreamErrorKind::StreamInvalidated;
  me->on_error_(StreamError{kind, std::string(pa_strerror(code))});
}

}  // namespace ravlen::platform::os
