/*
 * Builds one translation controller on first use; a function-local static initializer loads it and
 * registers it once per process, and every call returns it.
 */
#include "CliTranslations.h"

#include "core/i18n/TranslationController.h"

TranslationController &CliTranslations::ensureLoaded()
{
    static TranslationController controller;
    static const bool loaded = [] {
        controller.initTranslations();
        TranslationController::registerInstance(&controller);
        return true;
    }();
    Q_UNUSED(loaded);
    return controller;
}
