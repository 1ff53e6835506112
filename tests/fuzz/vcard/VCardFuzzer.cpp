// Reads vCard text from the input (as UTF-8). The reader must not fail on any
// input; every property it keeps has a name.
#include "platform/contacts/VCard.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<VCard> cards =
        ParseVCards(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const VCard& card : cards)
        for (const VCardProperty& p : card.properties)
            if (p.name.isEmpty()) abort();
    return 0;
}
