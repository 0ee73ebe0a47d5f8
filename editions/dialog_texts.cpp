#include "editions/dialog_texts.h"

#include "platform/textfile.h"

namespace editions {

namespace {

QString text(QStringView view) { return view.toString(); }

}  // namespace

QString saveFailedMessage(const DialogTexts& texts, const QString& path,
                          const platform::WriteResult& result) {
    using platform::WriteFailure;
    QString reason;
    switch (result.why()) {
        case WriteFailure::NoPermission:
            reason = text(texts.noPermission);
            break;
        case WriteFailure::ReadOnly:
            reason = text(texts.readOnly);
            break;
        case WriteFailure::DiskFull:
            reason = text(texts.diskFull);
            break;
        case WriteFailure::NoFolder:
            reason = text(texts.noFolder);
            break;
        case WriteFailure::IsFolder:
            reason = text(texts.isFolder);
            break;
        case WriteFailure::NotEncodable:
            reason = text(texts.unencodable).arg(result.detail());
            break;
        case WriteFailure::Refused:
            reason = result.detail();
            break;
        case WriteFailure::None:
        case WriteFailure::Other:
            reason = text(texts.otherFailure).arg(result.detail());
            break;
    }
    return text(texts.saveFailed).arg(path, reason);
}

std::optional<QString> fieldProblem(const DialogTexts& texts, QStringView field,
                                    QStringView value) {
    switch (platform::textProblem(value)) {
        case platform::TextProblem::None:
            return std::nullopt;
        case platform::TextProblem::ControlCharacter:
            return text(texts.controlCharacter).arg(field);
        case platform::TextProblem::NotEncodable:
            return text(texts.notEncodable).arg(field, platform::firstUnencodable(value));
    }
    return std::nullopt;
}

}  // namespace editions
