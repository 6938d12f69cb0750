/*
 * Takes the network options out of the argument list and puts them into the shared NetworkRoutes
 * for this run. apply scans the list in place and checks each value as it is taken. It then
 * installs the routes, loads the stored settings, and sets the run's proxy choice and CA file on
 * top.
 */
#include "NetworkOptions.h"

#include "CliCommand.h"
#include "CliTranslations.h"
#include "core/i18n/TranslationController.h"
#include "core/network/NetworkRoutes.h"

namespace NetworkOptions {

std::optional<int> apply(QStringList &args, QTextStream &err)
{
    std::optional<ProxyAddress> proxy;
    bool direct = false;
    QString caFile;
    // i advances only past arguments that stay; removing an option leaves i in place, so the next
    // argument moves into that slot.
    for (qsizetype i = 0; i < args.size();) {
        const QString &arg = args.at(i);
        const bool takesValue = arg == QLatin1String("--proxy") || arg == QLatin1String("--ca-file");
        if (!takesValue && arg != QLatin1String("--no-proxy")) {
            ++i;
            continue;
        }
        // Reasons are told in the interface language, as the app tells them.
        CliTranslations::ensureLoaded();
        // Translations are loaded before this check, and only once a network option is seen.
        if (takesValue && i + 1 >= args.size()) {
            err << "velmora-cli: " << arg << " needs a value\n";
            return Cli::kUsage;
        }
        // A repeated option is allowed: the last --proxy or --ca-file wins, and each one is
        // checked as it is read.
        if (arg == QLatin1String("--no-proxy")) {
            direct = true;
        } else if (arg == QLatin1String("--proxy")) {
            QString error;
            proxy = ProxyAddress::parse(args.at(i + 1), &error);
            if (!proxy) {
                // The reason only: the value may hold a password.
                err << "velmora-cli: --proxy: " << trText(error) << "\n";
                return Cli::kUsage;
            }
        } else {
            caFile = args.at(i + 1);
            QString error;
            // An empty result from reading the file counts as failure, with the reason in error.
            if (NetworkRoutes::readCaFile(caFile, &error).isEmpty()) {
                err << "velmora-cli: --ca-file " << caFile << ": " << trText(error) << "\n";
                return Cli::kUsage;
            }
        }
        args.remove(i, takesValue ? 2 : 1);
    }
    // The conflict is checked after the whole scan, so the order of the two options does not
    // matter.
    if (proxy && direct) {
        err << "velmora-cli: --proxy and --no-proxy exclude each other\n";
        return Cli::kUsage;
    }
    NetworkRoutes &routes = NetworkRoutes::instance();
    // The stored settings are loaded first, then the one-call proxy choice and CA file are applied
    // to them.
    routes.install();
    routes.reloadFromSettings();
    routes.setOneCall(proxy, direct);
    if (!caFile.isEmpty())
        routes.setOneCallCaFile(caFile);
    return std::nullopt;
}

} // namespace NetworkOptions
