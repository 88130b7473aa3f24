// Crash reports and crash records: both are files on disk that anything running as the
// user may have written. Reading never fails loudly, and a record that parses always
// becomes a report that reads back as this application's.
#include "FuzzSupport.h"

#include "Pelmor_Voice/CrashReportCollector.h"
#include "Pelmor_Voice/Diagnostics.h"
#include "Platform/CrashRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);

    if (const std::optional<QString> signature
        = Diagnostics::crashSignature(bytes, QStringLiteral("ca.pelmorable.pelmor-voice"))) {
        if (signature->isEmpty() || signature->contains(QStringLiteral("\n\n")))
            __builtin_trap();
    }
    if (Diagnostics::crashReportID(bytes).size() != 36)
        __builtin_trap();

    if (const std::optional<CrashRecord> record = CrashRecord::parse(bytes)) {
        const QByteArray report = CrashReportCollector::reportFor(*record);
        if (!Diagnostics::crashSignature(report, record->identifier))
            __builtin_trap();
        for (const CrashRecord::Frame& frame : record->frames) {
            if (frame.image.contains(QLatin1Char('/')))
                __builtin_trap();
        }
    }
    return 0;
}
