#include "app/main_usage.hpp"

namespace vh::app {

std::string_view usage_text() {
    return "VellHarbor v2.3.0 \xE2\x80\x94 Ultra-Low-Latency Desktop & Game Streaming\n"
           "Usage:\n"
           "  VellHarbor.exe                              Launch Dorvex-style Native Control "
           "Center + System Tray\n"
           "  VellHarbor.exe --selftest                   Run live hardware + Internet tunnel "
           "self-test\n"
           "  VellHarbor.exe --bench-2pc                  Run 2-machine full-load WAN gameplay "
           "latency simulation\n"
           "  VellHarbor.exe --host [--pin 580317]        Start Host + Alphanumeric VellCode "
           "tunnel\n"
           "  VellHarbor.exe --connect <VellCode|IP|URL> [--fullscreen|--windowed]\n"
           "                                              Open Native D3D11 Waitable "
           "Low-Latency Client\n"
           "  VellHarbor.exe --relay [--port 9795]        Run standalone Relay Server\n"
           "  VellHarbor.exe --uninstall                  Remove shortcuts, URI handler, and "
           "install files\n";
}

}  // namespace vh::app
