#include "pulse_common.h"

#include <string>

namespace ravlen::platform::os {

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

Error pulse_error(int code) {
  const char* text = pa_strerror(code);
  return Error(text ? text : "unknown audio error", std::string(error_kind_tag(pulse_error_kind(code))));
}

Result<std::shared_ptr<PulseLoop>> PulseLoop::connect(std::string_view client_name) {
  std::shared_ptr<PulseLoop> p(new PulseLoop());
  p->loop_ = pa_threaded_mainloop_new();
  if (!p->loop_) return Error("cannot create the audio main loop");
  std::string name(client_name);
  p->context_ = pa_context_new(pa_threaded_mainloop_get_api(p->loop_), name.c_str());
  if (!p->context_) return Error("cannot create the audio context");
  pa_context_set_state_callback(
      p->context_, [](pa_context*, void* loop) { static_cast<PulseLoop*>(loop)->signal(); }, p.get());
  if (pa_threaded_mainloop_start(p->loop_) < 0) return Error("cannot start the audio main loop");
  p->started_ = true;

  PulseLock lock(*p);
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
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (started_) unlock();
  }
  if (loop_) {
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

bool PulseLoop::finish(pa_operation* op) {
  if (!op) return false;
  pa_operation_state_t st;
  while ((st = pa_operation_get_state(op)) == PA_OPERATION_RUNNING) wait();
  pa_operation_unref(op);
  return st == PA_OPERATION_DONE;
}

namespace {

struct DeviceQuery {
  PulseLoop* loop;
  PulseDeviceKind kind;
  PulseDeviceInfo info;
  bool found = false;
};

template <typename Info>
void take_device_info(const Info* info, int eol, void* p) {
  auto* q = static_cast<DeviceQuery*>(p);
  if (eol == 0 && info) {
    q->found = true;
    q->info.spec = info->sample_spec;
    q->info.map = info->channel_map;
  }
  q->loop->signal();
}

}  // namespace

Result<std::optional<PulseDeviceInfo>> default_device_info(PulseLoop& loop, PulseDeviceKind kind) {
  DeviceQuery q{&loop, kind, {}};
  PulseLock lock(loop);
  pa_operation* op = pa_context_get_server_info(
      loop.context(),
      [](pa_context*, const pa_server_info* info, void* p) {
        auto* q = static_cast<DeviceQuery*>(p);
        if (info) {
          const char* name = q->kind == PulseDeviceKind::Sink ? info->default_sink_name : info->default_source_name;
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

Status wait_stream_ready(PulseLoop& loop, pa_stream* stream) {
  for (;;) {
    pa_stream_state_t st = pa_stream_get_state(stream);
    if (st == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(st)) return loop.last_error();
    loop.wait();
  }
}

Status uncork_stream(PulseLoop& loop, pa_stream* stream) {
  struct Answer {
    PulseLoop* loop;
    int ok = 0;
  } answer{&loop};
  pa_operation* op = pa_stream_cork(
      stream, 0,
      [](pa_stream*, int ok, void* p) {
        auto* a = static_cast<Answer*>(p);
        a->ok = ok;
        a->loop->signal();
      },
      &answer);
  if (!loop.finish(op) || !answer.ok) return loop.last_error();
  return {};
}

}  // namespace ravlen::platform::os
