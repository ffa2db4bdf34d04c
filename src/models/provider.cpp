#include "models/provider.h"

namespace vesk {

void Provider::setErrorText(std::string_view text) {
    if (text.size() > kErrorTextLimit) {
        size_t cut = kErrorTextLimit;
        // Step back over continuation bytes so the cut never splits a character.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut);
    }
    errorText.assign(text);
}

Result<std::shared_ptr<Provider>> createProvider(Io& io, const Model& model) {
    auto provider = std::make_shared<Provider>();
    provider->kind = apiKindFromText(model.api);
    provider->io = &io;
    provider->baseUrl = model.baseUrl;
    provider->apiKey = model.apiKey;
    provider->maxTokens = model.maxTokens;
    return provider;
}

} // namespace vesk
