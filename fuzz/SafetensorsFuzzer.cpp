// A safetensors file from the fuzzer: the header must be refused with a WhisperError or
// describe tensors that can be read back within the file.
#include "FuzzSupport.h"

#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/WhisperError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::writeScratchFile(QStringLiteral("model.safetensors"), FuzzSupport::bytes(data, size));
    try {
        SafetensorsFile file(path);
        for (const auto& [name, tensor] : file.tensors()) {
            const bool floating = tensor.dtype == SafetensorsFile::DType::F32 || tensor.dtype == SafetensorsFile::DType::F16
                || tensor.dtype == SafetensorsFile::DType::BF16;
            // Reading is bounded by the file, which the fuzzer keeps small.
            if (floating && tensor.byteSize <= 1 << 20)
                file.readFloats(name, tensor.shape);
        }
    } catch (const WhisperError&) {
    }
    return 0;
}
