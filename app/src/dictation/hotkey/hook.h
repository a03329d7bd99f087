#pragma once
// Starting the hotkey module and keeping it alive: the hook thread
// "ravlen-hotkey", the raw-input thread (rawinput.h) and the watchdog
// "ravlen-hook-watch"; the module's problem state (its text is in
// hotkey_problem_text.h).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/hotkey/state.h"
#include "ravlen/error.h"
#include "ravlen/platform/key_hook.h"

namespace ravlen::hotkey {

// Reason codes of a Failed status (each has the string-table key
// "hotkey_reason_" + code).
inline constexpr std::string_view kReasonHookRefused = "hook_refused";
inline constexpr std::string_view kReasonNoDisplay = "no_display";
inline constexpr std::string_view kReasonNoRecord = "no_record";
// Another program holds the dictation key's combination, so it cannot be
// taken away from the focused application.
inline constexpr std::string_view kReasonGrabTaken = "grab_taken";

// Builds the module's state with the binding and starts its three threads.
// The callback is called on those threads (see HotkeyCallback).
std::shared_ptr<HotkeyState> start(Hotkey binding, HotkeyCallback callback);

// Ends the module's threads and gives back the display connections (tests;
// the program keeps the module until it exits). Waits a few seconds at most.
void stop();

// Starts a detached "ravlen-hotkey" thread that installs the hook; fatal
// ("spawn hotkey thread: ...") when the thread cannot start.
void spawn_hotkey_thread(std::shared_ptr<HotkeyState> state, SharedHotkeyCallback callback);
void hotkey_thread_main(const std::shared_ptr<HotkeyState>& state, const SharedHotkeyCallback& callback);

// The hook's callback: key events go to on_key_event, mouse button presses
// count as typing.
void hook_callback(HotkeyState& state, const HotkeyCallback& callback, const platform::HookEvent& event);

// The combination the hook takes away for a binding; none for a lone
// modifier (observed, never taken) and for keys without a key code.
std::optional<platform::KeyGrab> grab_for(const Hotkey& binding);

// Takes the binding in force away from other applications on the running
// hook (nothing when none runs). Another program holding it is reported as
// Failed "grab_taken"; a successful grab clears that failure.
void refresh_grab(HotkeyState& state);

// The reason code of an install failure, or the failure's text.
std::string failure_reason_code(const Error& failure);
// Logs the failure, sets Failed with the reason and sends StatusChanged.
void report_failure(HotkeyState& state, std::string_view reason, const HotkeyCallback& callback);
// None <-> Elevated by what the window in front runs as; Failed stays.
void update_elevated_status(HotkeyState& state, bool elevated, const HotkeyCallback& callback);

void hook_watch_thread_main(const std::shared_ptr<HotkeyState>& state, const SharedHotkeyCallback& callback);

}  // namespace ravlen::hotkey
