#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

// A bounds-checked reader of one ".safetensors" file: an 8-byte little-endian header
// length, a JSON header naming every tensor (dtype, shape, byte range) and the data.
//
// Opening validates the whole header before anything is read: a header length above the
// cap or past the end of the file, a header that is not a JSON object, an unknown dtype,
// a shape whose size does not match its byte range, a range outside the data or two
// overlapping ranges all throw `WhisperError::Kind::InvalidWeights` naming the fault.
// `readRange` may be called from several threads at once; the other members from one.
class SafetensorsFile {
public:
    enum class DType { Bool, U8, I8, F8E5M2, F8E4M3, I16, U16, F16, BF16, I32, U32, F32, I64, U64, F64 };

    struct Tensor {
        QString name;
        DType dtype = DType::F32;
        std::vector<std::int64_t> shape;
        std::int64_t elementCount = 0;
        std::int64_t dataBegin = 0; // relative to the start of the data
        std::int64_t byteSize = 0;
    };

    // Headers larger than this are refused; real checkpoints use well under 1 MiB.
    static constexpr std::int64_t maxHeaderBytes = 64 * 1024 * 1024;

    explicit SafetensorsFile(const QString& path);

    const QString& path() const { return m_path; }
    // File offset of the data that tensors' ranges are relative to.
    std::int64_t dataStart() const { return m_dataStart; }
    const std::map<QString, Tensor>& tensors() const { return m_tensors; }
    const Tensor* find(const QString& name) const;

    // The tensor converted to 32-bit floats (from F32, F16 or BF16). Throws when it is
    // missing, of another floating type or of another shape than `expectedShape`.
    std::vector<float> readFloats(const QString& name, const std::vector<std::int64_t>& expectedShape);
    // The tensor when it has `expectedShape` and is F32, F16 or BF16; throws otherwise.
    const Tensor& floatTensor(const QString& name, const std::vector<std::int64_t>& expectedShape) const;
    // `size` bytes from `offset` into the tensor's data. Safe to call from several threads
    // at once (positional reads); false when the file cannot be read there.
    bool readRange(const Tensor& tensor, std::int64_t offset, std::int64_t size, void* out) const;

    static int dtypeSize(DType dtype);
    static QString dtypeName(DType dtype);

private:
    [[noreturn]] void fail(const QString& reason) const;

    QString m_path;
    QFile m_file;
    std::int64_t m_dataStart = 0;
    std::int64_t m_dataSize = 0;
    std::map<QString, Tensor> m_tensors;
};
