/*
 * Tests SafetensorsFile, which parses an 8-byte little-endian header length, then a JSON header
 * giving each tensor's dtype, shape and byte offsets, then the data. It also tests the HalfFloat
 * conversions the parser uses. A malformed header must raise an InvalidWeights WhisperError that
 * names the reason, and a missing file must raise FileUnreadable. Later reads must check the name,
 * shape, dtype and range, and fail if the file shrank after opening.
 */
#include "WhisperInference/HalfFloat.h"
#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/WhisperError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

QByteArray fileWith(const QByteArray& header, const QByteArray& data, std::optional<quint64> declaredLength = std::nullopt)
{
    uchar length[8];
    // declaredLength lets a case state a false header size; by default it is the true one.
    qToLittleEndian<quint64>(declaredLength.value_or(quint64(header.size())), length);
    return QByteArray(reinterpret_cast<const char*>(length), 8) + header + data;
}

QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}

QString writeFile(QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("model.safetensors"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

} // namespace

TEST(SafetensorsFile, readsFloatAndHalfTensorsWithTheirShapes)
{
    QTemporaryDir dir;
    QByteArray data = floats({1.0f, -2.5f, 3.0f, 0.25f, 5.0f, 6.0f});
    for (float v : {0.5f, -1.0f, 65504.0f}) {
        const quint16 half = HalfFloat::fromFloat(v);
        data.append(reinterpret_cast<const char*>(&half), 2);
    }
    const QByteArray header = R"({"__metadata__":{"format":"pt"},)"
                              R"("w":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                              R"("h":{"dtype":"F16","shape":[3],"data_offsets":[24,30]}})";
    SafetensorsFile file(writeFile(dir, fileWith(header, data)));

    // The __metadata__ entry is not counted as a tensor.
    EXPECT_EQ(file.tensors().size(), 2u);
    EXPECT_EQ(file.readFloats(QStringLiteral("w"), {2, 3}), (std::vector<float>{1.0f, -2.5f, 3.0f, 0.25f, 5.0f, 6.0f}));
    // The F16 values come back widened to float, and all three are exactly representable, so the
    // comparison is exact.
    EXPECT_EQ(file.readFloats(QStringLiteral("h"), {3}), (std::vector<float>{0.5f, -1.0f, 65504.0f}));
}

TEST(SafetensorsFile, refusesMalformedFilesWithTheReason)
{
    const QByteArray sixFloats = floats({1, 2, 3, 4, 5, 6});
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* reason;
    };
    // Worked sizes behind the reasons: the length-4096 file holds only 10 bytes, and F32 [2,2]
    // needs 4 × 4 = 16 bytes against 24. F16 [6] needs 6 × 2 = 12, offsets [0, 32] run past the 24
    // data bytes, and 2^32 × 2^32 elements overflow a 64-bit count.
    const Case cases[] = {
        {"shorter than the length field", QByteArray("abc"), "shorter than its 8-byte header length"},
        {"header length over the cap", fileWith("{}", {}, quint64(1) << 40), "exceeds the limit"},
        {"header length past the end", fileWith("{}", {}, 4096), "runs past the end of the file"},
        {"header not JSON", fileWith("{not json", sixFloats), "not a JSON object"},
        {"header an array", fileWith("[1,2]", sixFloats), "not a JSON object"},
        {"unknown dtype", fileWith(R"({"w":{"dtype":"F33","shape":[6],"data_offsets":[0,24]}})", sixFloats), "unknown dtype"},
        {"shape disagrees with bytes", fileWith(R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,24]}})", sixFloats),
         "needs 16 bytes, the offsets give 24"},
        {"dtype disagrees with bytes", fileWith(R"({"w":{"dtype":"F16","shape":[6],"data_offsets":[0,24]}})", sixFloats),
         "needs 12 bytes"},
        {"offsets past the data", fileWith(R"({"w":{"dtype":"F32","shape":[8],"data_offsets":[0,32]}})", sixFloats),
         "lies outside the file"},
        {"offsets reversed", fileWith(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,4]}})", sixFloats), "invalid data offsets"},
        {"negative dimension", fileWith(R"({"w":{"dtype":"F32","shape":[-6],"data_offsets":[0,24]}})", sixFloats),
         "not a non-negative integer"},
        {"fractional offset", fileWith(R"({"w":{"dtype":"F32","shape":[6],"data_offsets":[0,23.5]}})", sixFloats),
         "invalid data offsets"},
        {"overflowing shape", fileWith(R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,24]}})", sixFloats),
         "too large"},
        {"overlapping tensors",
         fileWith(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]},"b":{"dtype":"F32","shape":[4],"data_offsets":[8,24]}})",
                  sixFloats),
         "overlap"},
        {"entry not an object", fileWith(R"({"w":[1,2,3]})", sixFloats), "is not an object"},
    };
    for (const Case& c : cases) {
        // A fresh directory per case, so no file is left over from an earlier one.
        QTemporaryDir dir;
        try {
            SafetensorsFile file(writeFile(dir, c.bytes));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::InvalidWeights) << c.what;
            // The message must contain the reason text, so rewording an error message means
            // updating these cases.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

TEST(SafetensorsFile, readingChecksNameShapeAndFloatType)
{
    QTemporaryDir dir;
    const QByteArray header = R"({"w":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                              R"("i":{"dtype":"I64","shape":[1],"data_offsets":[24,32]}})";
    SafetensorsFile file(writeFile(dir, fileWith(header, floats({1, 2, 3, 4, 5, 6, 7, 8}))));
    EXPECT_THROW(file.readFloats(QStringLiteral("missing"), {1}), WhisperError);
    // The same six elements in the other order are still refused, because the shape must match and
    // not only the count.
    EXPECT_THROW(file.readFloats(QStringLiteral("w"), {3, 2}), WhisperError);
    EXPECT_THROW(file.readFloats(QStringLiteral("i"), {1}), WhisperError);
}

TEST(SafetensorsFile, missingFileIsReportedAsUnreadable)
{
    try {
        SafetensorsFile file(QStringLiteral("/nonexistent/model.safetensors"));
        FAIL() << "opened a missing file";
    } catch (const WhisperError& error) {
        // A missing file reports FileUnreadable, unlike the content errors above, which report
        // InvalidWeights.
        EXPECT_EQ(error.kind(), WhisperError::Kind::FileUnreadable);
    }
}

TEST(HalfFloat, roundTripsAndRoundsToNearestEven)
{
    // Each value is exact in 16 bits. They range from both zeros and 65504 down to 2^-14, the
    // smallest normal, and 2^-24, the smallest subnormal.
    for (float v : {0.0f, -0.0f, 1.0f, -2.0f, 0.333251953125f, 65504.0f, 6.103515625e-05f, 5.960464477539063e-08f})
        EXPECT_EQ(HalfFloat::toFloat(HalfFloat::fromFloat(v)), v) << v;
    // 1 + 1/2048 lies halfway between 1 and the next 16-bit value, 1 + 1/1024. The tie goes to 1,
    // whose last mantissa bit is even.
    EXPECT_EQ(HalfFloat::fromFloat(1.0f + 1.0f / 2048.0f), HalfFloat::fromFloat(1.0f)); // tie goes to even
    EXPECT_EQ(HalfFloat::toFloat(HalfFloat::fromFloat(1e6f)), INFINITY);
    EXPECT_TRUE(std::isnan(HalfFloat::toFloat(HalfFloat::fromFloat(NAN))));
}

TEST(SafetensorsFile, rangeReadsStayInsideTheTensorAndFailOnAFileCutShort)
{
    QTemporaryDir dir;
    const QByteArray header = R"({"w":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})";
    const QString path = writeFile(dir, fileWith(header, floats({1.0f, 2.0f, 3.0f, 4.0f})));
    SafetensorsFile file(path);
    const SafetensorsFile::Tensor& w = file.floatTensor(QStringLiteral("w"), {4});
    float values[2] = {};
    // Offsets and counts are in bytes, so 8 bytes from byte 8 are the third and fourth floats.
    ASSERT_TRUE(file.readRange(w, 8, 8, values));
    EXPECT_EQ(values[0], 3.0f);
    EXPECT_EQ(values[1], 4.0f);
    // Bytes 12 to 20 pass the tensor's 16-byte end.
    EXPECT_FALSE(file.readRange(w, 12, 8, values)) << "read past the tensor";
    EXPECT_FALSE(file.readRange(w, -4, 4, values));

    // Cut short after it was opened and checked: the read fails instead of returning stale bytes.
    ASSERT_TRUE(QFile::resize(path, 8 + header.size() + 6));
    EXPECT_FALSE(file.readRange(w, 4, 8, values));
}
