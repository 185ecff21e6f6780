#pragma once
// The portal's X mode: keys go into the X server through XTest and the portal's clipboard is the
// X CLIPBOARD selection, so the focused application is a real X client (a web view). Everything
// runs on the portal's GLib main loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace fake_portal_x {

struct Hooks {
    // Another X client took the CLIPBOARD selection (a copy in the application).
    std::function<void()> foreign_owner;
    // An X client asks for our offer in `mime`: the owner session's bytes go to `answer`
    // (nullopt: refused). False when no session can answer.
    std::function<bool(const std::string& mime,
                       std::function<void(std::optional<std::string>)> answer)>
        serve;
};

// Opens $DISPLAY once and watches CLIPBOARD. False without an X server or its extensions.
bool open(Hooks hooks);
// A key press or release by keysym (a keysym the keyboard map lacks is skipped: false).
bool key(std::uint32_t keysym, bool down);
// Our offer becomes the CLIPBOARD owner.
void own();
// The current owner's content in `mime` is written to `fd`, which is then closed (nothing when
// the owner refuses the type or there is none).
void read(const std::string& mime, int fd);

}  // namespace fake_portal_x
