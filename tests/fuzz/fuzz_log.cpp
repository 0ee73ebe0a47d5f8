// The log pass and stampDate: no crash, never more than 9999 rows, and the
// rows it reached show what the file's lines say.
#include "fuzz_support.h"
#include "platform/textfile.h"
#include "shell/date_text.h"
#include "shell/log_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::scratch("config.log");
    fuzz::put(path, data, size);
    static shell::LogModel model;  // kept across inputs, as across ticks
    for (auto months : {editions::MonthNames::Short, editions::MonthNames::Long}) {
        model.refreshFrom(path, months);
        FUZZ_CHECK(model.rowCount() == shell::LogModel::kRows);
        for (int row : {1, 2, 3, 9999}) {
            const QString date = model.cell(row, 1);
            FUZZ_CHECK(date.isEmpty() || date.contains(QStringLiteral("年")));
            FUZZ_CHECK(model.cell(row, 2).size() <= 9);
        }
        FUZZ_CHECK(model.cell(10000, 0).isEmpty());
    }
    const QString text =
        platform::decodeAnsi(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const auto date = shell::stampDate(QStringView(text).left(24));
    if (date)
        FUZZ_CHECK(date->contains(QStringLiteral("月")) && date->endsWith(QStringLiteral("日")));
    return 0;
}
