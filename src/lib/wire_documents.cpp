// Stand-in until the captured-files store lands: there are no inputs to forget.
#include "lib/wire.hpp"
#include "os/hooks.hpp"

namespace lumova::lib {

void wire_documents() {
    os::DocumentHooks h;
    h.set_inputs = [] {};
    os::set_document_hooks(std::move(h));
}

}  // namespace lumova::lib
