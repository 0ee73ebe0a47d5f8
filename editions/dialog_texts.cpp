/*
 * Builds shared dialog messages from a DialogTexts record, so one code path speaks either
 * language. saveFailedMessage turns a write failure into the record's reason inside its saveFailed
 * template; checkField refuses a field value with a problem.
 */
#include "editions/dialog_texts.h"

#include "platform/textfile.h"

namespace editions {

namespace {

QString text(QStringView view) { return view.toString(); }

}  // namespace

QString saveFailedMessage(const DialogTexts& texts, const QString& path,
                          const platform::Result<void>& result) {
    using platform::Failure;
    QString reason;
    // Refused already holds a full sentence, so its detail is used as is; kinds with no wording of
    // their own fall to otherFailure with the detail attached.
    switch (result.why()) {
        case Failure::NoPermission:
            reason = text(texts.noPermission);
            break;
        case Failure::ReadOnly:
            reason = text(texts.readOnly);
            break;
        case Failure::DiskFull:
            reason = text(texts.diskFull);
            break;
        case Failure::NoFolder:
            reason = text(texts.noFolder);
            break;
        case Failure::IsFolder:
            reason = text(texts.isFolder);
            break;
        case Failure::NotEncodable:
            reason = text(texts.unencodable).arg(result.detail());
            break;
        case Failure::Refused:
            reason = result.detail();
            break;
        case Failure::NotFound:
        case Failure::WrongKind:
        case Failure::TooLarge:
        case Failure::NotConnected:
        case Failure::NotShown:
        case Failure::Busy:
        case Failure::Other:
            reason = text(texts.otherFailure).arg(result.detail());
            break;
    }
    // e.g. in English: "Cannot save /x/a.txt: the disk is full".
    return text(texts.saveFailed).arg(path, reason);
}

platform::Result<void> checkField(const DialogTexts& texts, QStringView field, QStringView value) {
    // A control character is reported without quoting it; an unencodable one is named through
    // firstUnencodable.
    switch (platform::textProblem(value)) {
        case platform::TextProblem::None:
            break;
        case platform::TextProblem::ControlCharacter:
            return platform::refused(text(texts.controlCharacter).arg(field));
        case platform::TextProblem::NotEncodable:
            return platform::refused(
                text(texts.notEncodable).arg(field, platform::firstUnencodable(value)));
    }
    return platform::Result<void>::success();
}

}  // namespace editions
