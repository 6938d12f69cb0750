// An attached file's bytes: the picture header a size is read from without decoding, the
// text check, and the stored message list's picture names. A size read is positive and
// belongs to the format the leading bytes name; an accepted picture is within the pixel
// bound; every name found is hash-shaped.
#include "FuzzSupport.h"
#include "core/attachments/AttachmentRules.h"
#include "core/attachments/ImageStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::profile();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto header = AttachmentRules::imageHeader(bytes);
    if (header && (header->format != AttachmentRules::imageFormatOf(bytes) || header->size.width() <= 0 ||
                   header->size.height() <= 0))
        std::abort();
    AttachmentRules::ImageHeader accepted;
    if (AttachmentRules::checkImage(bytes, &accepted) == AttachmentRules::Refusal::None &&
        (!header || qint64(accepted.size.width()) * accepted.size.height() > AttachmentRules::kMaxImagePixels))
        std::abort();
    if (AttachmentRules::checkText(bytes) == AttachmentRules::Refusal::None &&
        (bytes.isEmpty() || bytes.size() > AttachmentRules::kMaxTextBytes || bytes.contains('\0')))
        std::abort();
    for (const QString &name : ImageStore::namesInMessages(QString::fromUtf8(bytes)))
        if (!ImageStore::isValidName(name) || ImageStore::pathOf(name).isEmpty())
            std::abort();
    return 0;
}
