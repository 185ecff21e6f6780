// No credential survives the masking, in any of the shapes logs carry them.
#include "diagnostics/mask.hpp"

#include <gtest/gtest.h>

namespace {

using lumova::diagnostics::mask_secrets;

TEST(MaskSecrets, CredentialShapesAsATable) {
    const std::string real = "tok-reel-5f3a9c2e71";
    struct Case {
        std::string in;
        std::string secret;  // must be gone
        std::string kept;    // must stay
    };
    const std::vector<Case> cases = {
        {"GET /me Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig ok", "eyJhbGci",
         "GET /me"},
        {R"(corps {"token":"abc123secretvalue","email":"m@e.fr"})", "abc123secretvalue",
         R"("email":"m@e.fr")"},
        {R"({"Password": "hunter2hunter2"})", "hunter2hunter2", "Password"},
        {"llama-server --api-key k3y-l0cale-99 --port 8080", "k3y-l0cale-99", "--port 8080"},
        {"envoi avec install:3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f", "3f2b8c1e", "envoi avec"},
        {"x-lumova-install: 3f2b8c1e-9d4a-4b6f", "3f2b8c1e", "x-lumova-install"},
        {"url?api_key=AKIA1234567&x=1", "AKIA1234567", "&x=1"},
        {"secret=s3cr3tv4lue apikey: zz99zz99", "s3cr3tv4lue", "secret="},
        {"secret=s3cr3tv4lue apikey: zz99zz99", "zz99zz99", "apikey"},
        {"le jeton " + real + " a expiré", real, "a expiré"},
        {"bearer lowercase-token-value", "lowercase-token-value", "bearer"},
    };
    for (const auto& c : cases) {
        std::string out = mask_secrets(c.in, {real, "court"});
        EXPECT_EQ(out.find(c.secret), std::string::npos) << c.in << " -> " << out;
        EXPECT_NE(out.find(c.kept), std::string::npos) << c.in << " -> " << out;
        EXPECT_NE(out.find("[masqué]"), std::string::npos) << c.in << " -> " << out;
    }
}

TEST(MaskSecrets, ShortKnownValuesAndPlainTextStay) {
    EXPECT_EQ(mask_secrets("un mot court ici", {"court"}), "un mot court ici");
    EXPECT_EQ(mask_secrets("modèle chargé en 3,2 s", {}), "modèle chargé en 3,2 s");
}

}  // namespace
