/*
 * Moves network settings between storage, the page's fields and the live routes. load copies the
 * stored Global into the fields, validate checks the proxy address and CA file, and toGlobal
 * builds a Global from the fields. apply runs validate, then stores the result and installs it in
 * NetworkRoutes.
 */
#include "core/network/NetworkForm.h"

#include "core/network/NetworkSettings.h"

NetworkForm NetworkForm::load()
{
    const NetworkRoutes::Global global = NetworkSettings::load();
    NetworkForm form;
    form.mode = global.mode;
    if (global.manual) {
        form.proxyUrl = global.manual->url();
        form.user = global.manual->user;
        form.password = global.manual->password;
    }
    form.noProxy = global.bypass;
    form.caFile = global.caFile;
    return form;
}

NetworkForm::Errors NetworkForm::validate() const
{
    Errors errors;
    // A Manual proxy needs an address; in the other modes an address is kept only when it reads.
    if (mode == NetworkRoutes::Mode::Manual || !proxyUrl.trimmed().isEmpty())
        ProxyAddress::parse(proxyUrl, &errors.proxyUrl);
    // The CA file is checked only when one is named; readCaFile leaves a translation key in
    // errors.caFile when it refuses the file.
    if (!caFile.trimmed().isEmpty())
        NetworkRoutes::readCaFile(caFile.trimmed(), &errors.caFile);
    return errors;
}

NetworkRoutes::Global NetworkForm::toGlobal() const
{
    NetworkRoutes::Global global;
    global.mode = mode;
    global.manual = proxyUrl.trimmed().isEmpty() ? std::nullopt : ProxyAddress::parse(proxyUrl);
    // Separate user and password fields replace credentials parsed from the URL only when a user
    // is given; an empty user keeps those from the URL.
    if (global.manual && !user.isEmpty()) {
        global.manual->user = user;
        global.manual->password = password;
    }
    global.bypass = noProxy.trimmed();
    global.caFile = caFile.trimmed();
    return global;
}

bool NetworkForm::apply(Errors *errors) const
{
    const Errors found = validate();
    if (errors)
        *errors = found;
    if (found.any())
        return false;
    const NetworkRoutes::Global global = toGlobal();
    const bool stored = NetworkSettings::save(global);
    // The routes change even when storing fails, so the return value tells only whether the
    // settings were saved.
    NetworkRoutes::instance().setGlobal(global);
    return stored;
}
