/*
 * Implements Tables by running nftables commands through libnftables. Each call makes a fresh
 * context that buffers its output and errors, then runs the command text. The unique_ptr frees the
 * context when the call returns, so no state is kept between calls.
 */
#include "packet_filter.h"

#include <nftables/libnftables.h>

#include <QString>

namespace platform::packet_filter {

namespace {

struct ContextDeleter {
    void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};
using Context = std::unique_ptr<nft_ctx, ContextDeleter>;

// A context whose output and errors are kept for the caller, not printed.
Context newContext() {
    Context context(nft_ctx_new(NFT_CTX_DEFAULT));
    // A null context is returned as it is, and each caller reports it as Failure::Other.
    if (!context) return context;
    nft_ctx_buffer_output(context.get());
    nft_ctx_buffer_error(context.get());
    return context;
}

QString errorsOf(nft_ctx* context) {
    const char* errors = nft_ctx_get_error_buffer(context);
    QString text = QString::fromLocal8Bit(errors ? errors : "").trimmed();
    // When nftables leaves no error text, a fixed message is used so that a failure always carries
    // some text.
    return text.isEmpty() ? QStringLiteral("nftables refused the commands") : text;
}

class KernelTables final : public Tables {
public:
    Result<void> run(const std::string& commands) override {
        const Context context = newContext();
        if (!context) return Result<void>::failure(Failure::Other, QStringLiteral("libnftables"));
        if (nft_run_cmd_from_buffer(context.get(), commands.c_str()) != 0)
            return Result<void>::failure(Failure::Refused, errorsOf(context.get()));
        return {};
    }

    Result<std::string> list(const std::string& family, const std::string& table) override {
        const Context context = newContext();
        if (!context)
            return Result<std::string>::failure(Failure::Other, QStringLiteral("libnftables"));
        const std::string command = "list table " + family + ' ' + table;
        if (nft_run_cmd_from_buffer(context.get(), command.c_str()) != 0) {
            const QString errors = errorsOf(context.get());
            // A missing table is told apart from other refusals only by this text in the error
            // buffer; anything else is Failure::Refused.
            const bool missing = errors.contains(QLatin1String("No such file or directory"));
            return Result<std::string>::failure(missing ? Failure::NotFound : Failure::Refused,
                                                errors);
        }
        const char* output = nft_ctx_get_output_buffer(context.get());
        // The listing is the buffered output, or an empty string when there is none.
        return std::string(output ? output : "");
    }
};

}  // namespace

std::unique_ptr<Tables> kernelTables() { return std::make_unique<KernelTables>(); }

}  // namespace platform::packet_filter
