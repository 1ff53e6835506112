// Feeds the input to the receiver's sentence parser line by line, as the
// reader does. Whatever the parser keeps must be a position in range, and
// formatting it must stay within its buffers.
#include "plugins/gps/GpsDevice.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ordlgps::CGPSDevice device;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const size_t end = input.find('\r');
        device.ParseNmeaSentence(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    ordlgps::CGPSFix fix;
    if (device.PeekFix(&fix)) {
        if (std::fabs(fix.m_latitude) > 9000 || std::fabs(fix.m_longitude) > 18000) abort();
        fix.ComputeAlbers(29.5f, 45.5f, 96.0f);
        (void)fix.FormatCoordinates(QStringLiteral("%lat% %long% %zone% %easting% %alb-x% %time%"));
    }
    return 0;
}
