#pragma once
// Steps the end-to-end dictation tests share: the tiny model where the
// program looks for it, the program ready with its key hook, and one
// dictation held on the default key while speech plays into the virtual
// microphone.
#include <filesystem>
#include <string>

#include "dictation/speech.h"
#include "program/program_session.h"
// XTest's prototypes use Xlib's Status macro, which the session header drops.
#define Status int
#include <X11/extensions/XTest.h>
#undef Status

namespace ravlen::testing {

inline constexpr unsigned kRightAltKey = 108;  // the default dictation key, AltGr

// Copies the tiny model into the program's data folder.
inline void install_tiny_model(const std::filesystem::path& data) {
  std::filesystem::create_directories(data / "models/tiny-transducer");
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
    std::filesystem::copy_file(std::filesystem::path(RAVLEN_TINY_MODEL_DIR) / name,
                               data / "models/tiny-transducer" / name);
  }
}

// Starts the testbed at login with the tiny model; its log is "{name}.log".
inline ChildProcess run_testbed(ProgramSession& session, const std::string& name) {
  return session.run(RAVLEN_TESTBED, {"--autostart"}, name, {{"RAVLEN_TESTBED_MODEL", RAVLEN_TINY_MODEL_DIR}});
}

// Waits until the program run logged as `name` is ready and hears the key.
inline bool wait_until_ready(const ProgramSession& session, const std::string& name) {
  return ProgramSession::wait_for([&] {
    return session.count(name, "ravlen: ready (") > 0 && session.count(name, "ravlen: hotkey: hook installed") > 0;
  });
}

// Whether the program records: it has a stream on a source (the virtual
// microphone's own stream on its master comes from a module, not a client).
inline bool program_records(const ProgramSession& session) {
  std::string streams;
  return session.pulse->pactl({"list", "short", "source-outputs"}, &streams).value_or(1) == 0 &&
         streams.find("protocol-native.c") != std::string::npos;
}

// Holds the key until the program records, plays the speech, releases the
// key. False when the recording did not start or the speech did not play.
inline bool dictate(const ProgramSession& session, const std::filesystem::path& speech) {
  Display* display = XOpenDisplay(session.desktop->display().c_str());
  if (!display) return false;
  auto key = [&](bool down) {
    XTestFakeKeyEvent(display, kRightAltKey, down ? True : False, CurrentTime);
    XSync(display, False);
  };
  key(true);
  const bool recording = ProgramSession::wait_for([&] { return program_records(session); });
  const bool spoken = recording && speak_into_microphone(speech, session.pulse->env());
  key(false);
  XCloseDisplay(display);
  return spoken;
}

}  // namespace ravlen::testing
