/*
 * Parses and checks a safetensors header when the object is built, then serves reads of the
 * tensors it lists. The constructor reads the 8-byte length and the JSON header. It turns each
 * entry into a `Tensor` record in a map keyed by name, holding dtype, shape, element count and a
 * byte range relative to the data start. It rejects the file before any tensor is read if ranges
 * do not fit the data or overlap. `floatTensor` and `readFloats` add shape and dtype checks for
 * the float types, while `readRange` copies raw bytes without moving the file position. Every
 * rejection goes through `fail`, which throws `InvalidWeights` with the path.
 */
#include "WhisperInference/SafetensorsFile.h"

#include "WhisperInference/HalfFloat.h"
#include "WhisperInference/ModelFile.h"
#include "WhisperInference/WhisperError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Largest element count accepted for one tensor (2^40): keeps size arithmetic far from overflow.
constexpr std::int64_t maxElements = std::int64_t(1) << 40;

// One row per dtype: its spelling in the header, the enum value and its bytes per element, which
// the constructor multiplies by the element count to check each byte range.
struct DTypeName {
    const char* name;
    SafetensorsFile::DType dtype;
    int size;
};

// Searched linearly in both directions, by name when parsing and by enum in `dtypeSize` and
// `dtypeName`, so the order of rows does not matter.
constexpr DTypeName dtypeNames[] = {
    {"BOOL", SafetensorsFile::DType::Bool, 1},   {"U8", SafetensorsFile::DType::U8, 1},
    {"I8", SafetensorsFile::DType::I8, 1},       {"F8_E5M2", SafetensorsFile::DType::F8E5M2, 1},
    {"F8_E4M3", SafetensorsFile::DType::F8E4M3, 1}, {"I16", SafetensorsFile::DType::I16, 2},
    {"U16", SafetensorsFile::DType::U16, 2},     {"F16", SafetensorsFile::DType::F16, 2},
    {"BF16", SafetensorsFile::DType::BF16, 2},   {"I32", SafetensorsFile::DType::I32, 4},
    {"U32", SafetensorsFile::DType::U32, 4},     {"F32", SafetensorsFile::DType::F32, 4},
    {"I64", SafetensorsFile::DType::I64, 8},     {"U64", SafetensorsFile::DType::U64, 8},
    {"F64", SafetensorsFile::DType::F64, 8},
};

// A JSON number that is a whole, non-negative value small enough to be exact in a double.
bool readCount(const QJsonValue& value, std::int64_t& out)
{
    // Strings, booleans, null and absent entries (which arrive as undefined values) are all
    // refused here.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // `!(number >= 0)` also refuses NaN. The cap is 2^53, above which doubles skip whole numbers,
    // and the floor test refuses fractions such as 3.5.
    if (!(number >= 0) || number > 9007199254740992.0 || std::floor(number) != number)
        return false;
    out = std::int64_t(number);
    return true;
}

// Formats a shape for error messages, e.g. {384, 80, 3} gives "[384,80,3]" and an empty shape
// gives "[]".
QString shapeText(const std::vector<std::int64_t>& shape)
{
    QStringList parts;
    for (auto n : shape)
        parts << QString::number(n);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

SafetensorsFile::SafetensorsFile(const QString& path)
    : m_path(path)
{
    openModelFile(m_file, path);
    const std::int64_t fileSize = m_file.size();
    // Fewer than 8 bytes cannot even hold the header length, let alone a header.
    if (fileSize < 8)
        fail(QStringLiteral("the file is shorter than its 8-byte header length"));

    uchar lengthBytes[8];
    if (m_file.read(reinterpret_cast<char*>(lengthBytes), 8) != 8)
        fail(QStringLiteral("the header length cannot be read"));
    // The length is stored little-endian, so it is decoded the same way on any host.
    const quint64 headerLength = qFromLittleEndian<quint64>(lengthBytes);
    if (headerLength > quint64(maxHeaderBytes))
        fail(QStringLiteral("the header length %1 exceeds the limit of %2 bytes").arg(headerLength).arg(maxHeaderBytes));
    // The earlier cap keeps the length small enough that the signed cast stays positive. For
    // example, a 100-byte file can hold at most a 92-byte header, so a length of 95 fails.
    if (std::int64_t(headerLength) > fileSize - 8)
        fail(QStringLiteral("the header length %1 runs past the end of the file").arg(headerLength));

    // The file position is just past the 8 length bytes, so this reads exactly the header.
    const QByteArray header = m_file.read(qint64(headerLength));
    if (header.size() != qsizetype(headerLength))
        fail(QStringLiteral("the header cannot be read"));
    // Tensor offsets count from here, e.g. a 1000-byte header puts the data at byte 1008.
    m_dataStart = 8 + std::int64_t(headerLength);
    m_dataSize = fileSize - m_dataStart;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(header, &parseError);
    // Parse errors and top-level arrays are both refused, since entries are looked up by key.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail(QStringLiteral("the header is not a JSON object"));

    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The metadata entry holds free-form strings, not a tensor, so it is skipped. Every other
        // key must describe a tensor.
        if (it.key() == QLatin1String("__metadata__"))
            continue;
        if (!it.value().isObject())
            fail(QStringLiteral("the entry of tensor %1 is not an object").arg(it.key()));
        const QJsonObject entry = it.value().toObject();

        Tensor tensor;
        tensor.name = it.key();
        const QString dtype = entry.value(QLatin1String("dtype")).toString();
        // The match is exact and case-sensitive, so "f16" is an unknown dtype.
        const auto known = std::find_if(std::begin(dtypeNames), std::end(dtypeNames),
                                        [&](const DTypeName& d) { return dtype == QLatin1String(d.name); });
        if (known == std::end(dtypeNames))
            fail(QStringLiteral("tensor %1 has an unknown dtype \"%2\"").arg(tensor.name, dtype));
        tensor.dtype = known->dtype;

        const QJsonValue shapeValue = entry.value(QLatin1String("shape"));
        // More than 8 dimensions are refused. An empty shape is accepted as a scalar with one
        // element.
        if (!shapeValue.isArray() || shapeValue.toArray().size() > 8)
            fail(QStringLiteral("tensor %1 has no valid shape").arg(tensor.name));
        std::int64_t elements = 1;
        for (const QJsonValue& dim : shapeValue.toArray()) {
            std::int64_t n = 0;
            if (!readCount(dim, n))
                fail(QStringLiteral("tensor %1 has a shape entry that is not a non-negative integer").arg(tensor.name));
            // Multiplies only while the product stays at or below 2^40. A zero dimension makes the
            // count 0, and the test then passes for every later dimension.
            if (n != 0 && elements > maxElements / n)
                fail(QStringLiteral("tensor %1 is too large").arg(tensor.name));
            elements *= n;
            tensor.shape.push_back(n);
        }
        tensor.elementCount = elements;

        const QJsonArray offsets = entry.value(QLatin1String("data_offsets")).toArray();
        std::int64_t begin = 0;
        std::int64_t end = 0;
        // A missing or malformed `data_offsets` yields an empty array and fails the size test.
        if (offsets.size() != 2 || !readCount(offsets[0], begin) || !readCount(offsets[1], end) || end < begin)
            fail(QStringLiteral("tensor %1 has invalid data offsets").arg(tensor.name));
        // Since `begin <= end`, testing the end alone keeps the whole range inside the data.
        if (end > m_dataSize)
            fail(QStringLiteral("tensor %1 lies outside the file (ends at %2 of %3 data bytes)")
                     .arg(tensor.name).arg(end).arg(m_dataSize));
        // For example, an F16 tensor of shape [2,3] needs 12 bytes, so offsets [0,14] fail. The
        // product cannot overflow, because it is at most 2^40 times 8.
        if (end - begin != elements * known->size)
            fail(QStringLiteral("tensor %1: shape %2 of %3 needs %4 bytes, the offsets give %5")
                     .arg(tensor.name, shapeText(tensor.shape), dtype)
                     .arg(elements * known->size)
                     .arg(end - begin));
        tensor.dataBegin = begin;
        tensor.byteSize = end - begin;
        m_tensors.emplace(tensor.name, std::move(tensor));
    }

    // Checked once all entries are in. After sorting by start, each range must begin at or after
    // the end of the one before it, so [0,12) and [8,20) fail because 8 < 12. Gaps between ranges
    // are allowed.
    std::vector<const Tensor*> byStart;
    for (const auto& [name, tensor] : m_tensors)
        byStart.push_back(&tensor);
    std::sort(byStart.begin(), byStart.end(),
              [](const Tensor* a, const Tensor* b) { return a->dataBegin < b->dataBegin; });
    for (size_t i = 1; i < byStart.size(); ++i) {
        if (byStart[i]->dataBegin < byStart[i - 1]->dataBegin + byStart[i - 1]->byteSize)
            fail(QStringLiteral("tensors %1 and %2 overlap").arg(byStart[i - 1]->name, byStart[i]->name));
    }
}

const SafetensorsFile::Tensor* SafetensorsFile::find(const QString& name) const
{
    const auto it = m_tensors.find(name);
    // The pointer addresses a map node, which stays put for the life of this object.
    return it == m_tensors.end() ? nullptr : &it->second;
}

const SafetensorsFile::Tensor& SafetensorsFile::floatTensor(const QString& name, const std::vector<std::int64_t>& expectedShape) const
{
    const Tensor* tensor = find(name);
    if (!tensor)
        fail(QStringLiteral("tensor %1 is missing").arg(name));
    // Shapes must match exactly, rank included, so [384,80] does not match [1,384,80].
    if (tensor->shape != expectedShape)
        fail(QStringLiteral("tensor %1 has shape %2, the configuration needs %3")
                 .arg(name, shapeText(tensor->shape), shapeText(expectedShape)));
    // Other dtypes are refused even when their byte size would fit, because `readFloats` only
    // knows how to widen these three.
    if (tensor->dtype != DType::F32 && tensor->dtype != DType::F16 && tensor->dtype != DType::BF16)
        fail(QStringLiteral("tensor %1 has dtype %2; only F32, F16 and BF16 are read").arg(name, dtypeName(tensor->dtype)));
    return *tensor;
}

bool SafetensorsFile::readRange(const Tensor& tensor, std::int64_t offset, std::int64_t size, void* out) const
{
    // Bounds are relative to the tensor's own range. For example, with a 12-byte tensor, offset 8
    // and size 8 return false without reading.
    if (offset < 0 || size < 0 || offset + size > tensor.byteSize)
        return false;
    auto* target = static_cast<char*>(out);
    std::int64_t position = m_dataStart + tensor.dataBegin + offset;
    while (size > 0) {
        // `pread` takes its position explicitly and leaves the QFile position alone, so concurrent
        // calls do not disturb one another or `readFloats`. It may return fewer bytes than asked,
        // hence the loop.
        const ssize_t got = ::pread(m_file.handle(), target, std::size_t(size), off_t(position));
        // A signal interrupted the call before any bytes arrived, so it is retried with nothing
        // advanced.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // an error, or the file was cut short since it was opened
        target += got;
        position += got;
        size -= got;
    }
    return true;
}

std::vector<float> SafetensorsFile::readFloats(const QString& name, const std::vector<std::int64_t>& expectedShape)
{
    // Validates before allocating, so a bad tensor costs no buffer.
    const Tensor* tensor = &floatTensor(name, expectedShape);

    std::vector<float> out(size_t(tensor->elementCount));
    if (!m_file.seek(m_dataStart + tensor->dataBegin))
        fail(QStringLiteral("tensor %1 cannot be read").arg(name));
    // F32 bytes go straight into the output, since `byteSize` is exactly 4 bytes per element.
    if (tensor->dtype == DType::F32) {
        if (m_file.read(reinterpret_cast<char*>(out.data()), tensor->byteSize) != tensor->byteSize)
            fail(QStringLiteral("tensor %1 cannot be read").arg(name));
        return out;
    }
    // F16 and BF16 are both 2 bytes per element. They are read raw into a staging buffer and then
    // widened into `out`.
    std::vector<std::uint16_t> raw(size_t(tensor->elementCount));
    if (m_file.read(reinterpret_cast<char*>(raw.data()), tensor->byteSize) != tensor->byteSize)
        fail(QStringLiteral("tensor %1 cannot be read").arg(name));
    // `floatTensor` admitted only F32, F16 and BF16, so anything reaching the else branch is BF16.
    if (tensor->dtype == DType::F16)
        HalfFloat::toFloats(raw.data(), out.data(), raw.size());
    else
        HalfFloat::bfloatToFloats(raw.data(), out.data(), raw.size());
    return out;
}

int SafetensorsFile::dtypeSize(DType dtype)
{
    // Returns 0 for a dtype with no row in the table.
    for (const auto& d : dtypeNames)
        if (d.dtype == dtype)
            return d.size;
    return 0;
}

QString SafetensorsFile::dtypeName(DType dtype)
{
    for (const auto& d : dtypeNames)
        if (d.dtype == dtype)
            return QString::fromLatin1(d.name);
    return {};
}

void SafetensorsFile::fail(const QString& reason) const
{
    // Marked noreturn, so every check that calls it stops the constructor or read there.
    throw WhisperError(WhisperError::Kind::InvalidWeights, QStringLiteral("%1 is not a valid safetensors file: %2").arg(m_path, reason));
}
