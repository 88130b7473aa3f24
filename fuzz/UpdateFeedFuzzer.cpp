// An update feed from the fuzzer: it is refused with a message, or every item it yields is
// complete and names an archive the updater may fetch.
#include "FuzzSupport.h"

#include "Platform/linux/UpdateFeed.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = UpdateFeed::parse(FuzzSupport::bytes(data, size));
    if (const auto* items = std::get_if<QList<UpdateFeedItem>>(&parsed)) {
        for (const UpdateFeedItem& item : *items) {
            if (item.build <= 0 || item.length <= 0 || item.signature.size() != 64 || !UpdateFeed::isAllowedURL(item.url))
                std::abort();
        }
    }
    return 0;
}
