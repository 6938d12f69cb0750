#pragma once

class TranslationController;

namespace CliTranslations {
// Loads the interface language the app would show, once per process, so texts such as
// the default prompts' titles match the app's.
TranslationController &ensureLoaded();
} // namespace CliTranslations
