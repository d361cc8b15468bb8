#include "catalog/builtin.hpp"

#include "core/error.hpp"
#include "core/log.hpp"

// Project hosts are build settings; see src/catalog/CMakeLists.txt.
#ifndef ORV_CONTENT_HOST_URL
#error "ORV_CONTENT_HOST_URL must be defined by the build"
#endif

namespace orv::catalog {

// clang-format off
const std::string_view BUILTIN_CATALOG =
"{\n"
"  \"games\": [\n"
"    {\n"
"      \"id\": \"duskfall\",\n"
"      \"name\": \"Duskfall\",\n"
"      \"subtitle\": {\n"
"        \"ru\": \"Возвращение в Кель'Талас\",\n"
"        \"en\": \"Homecoming to Quel'Thalas\",\n"
"        \"es\": \"El regreso a Quel'Thalas\",\n"
"        \"fr\": \"Le retour à Quel'Thalas\",\n"
"        \"pt\": \"O retorno a Quel'Thalas\"\n"
"      },\n"
"      \"version\": \"7.2.1.48211\",\n"
"      \"cdn\": [\n"
"        \"" ORV_FILES_HOST_URL "/duskfall/7.2.1.48211\",\n"
"        \"" ORV_CONTENT_HOST_URL "/duskfall/7.2.1.48211\"\n"
"      ],\n"
"      \"manifest\": \"manifest.json\",\n"
"      \"realms\": [\n"
"        {\n"
"          \"id\": 1,\n"
"          \"name\": \"Orvellin\",\n"
"          \"kind\": \"pve\",\n"
"          \"rate\": \"x5\",\n"
"          \"host\": \"" ORV_REALM_HOST "\"\n"
"        }\n"
"      ],\n"
"      \"login\": \"" ORV_GAME_LOGIN_URL "\",\n"
"      \"executable\": {\n"
"        \"x86\": \"_duskfall_/Emf.exe\",\n"
"        \"x64\": \"_duskfall_/Emf.exe\"\n"
"      },\n"
"      \"languages\": [\n"
"        \"ruRU\",\n"
"        \"enUS\"\n"
"      ],\n"
"      \"background\": \"" ORV_KEYART_URL "\",\n"
"      \"video\": \"\",\n"
"      \"tag\": {\n"
"        \"ru\": \"Основной\",\n"
"        \"en\": \"Main\",\n"
"        \"es\": \"Principal\",\n"
"        \"fr\": \"Principal\",\n"
"        \"pt\": \"Principal\"\n"
"      },\n"
"      \"stage\": \"closed_beta\",\n"
"      \"icon\": \"/icons/duskfall.svg\",\n"
"      \"changelog_url\": \"" ORV_SITE_URL "/news\"\n"
"    }\n"
"  ],\n"
"  \"news\": [],\n"
"  \"links\": {\n"
"    \"website\": \"" ORV_SITE_URL "\",\n"
"    \"forum\": \"" ORV_FORUM_URL "\",\n"
"    \"discord\": \"" ORV_DISCORD_URL "\",\n"
"    \"shop\": \"" ORV_SITE_URL "/dashboard/shop\",\n"
"    \"account\": \"" ORV_SITE_URL "/dashboard\",\n"
"    \"bugtracker\": \"" ORV_SITE_URL "/bugtracker\"\n"
"  },\n"
"  \"promo\": {\n"
"    \"text\": {\n"
"      \"ru\": \"Duskfall ЗБТ\",\n"
"      \"en\": \"Duskfall Closed Beta\",\n"
"      \"es\": \"Duskfall Beta cerrada\",\n"
"      \"fr\": \"Duskfall Bêta fermée\",\n"
"      \"pt\": \"Duskfall Beta fechado\"\n"
"    },\n"
"    \"link_label\": {\n"
"      \"ru\": \"Подробнее\",\n"
"      \"en\": \"Learn more\",\n"
"      \"es\": \"Saber más\",\n"
"      \"fr\": \"En savoir plus\",\n"
"      \"pt\": \"Saiba mais\"\n"
"    },\n"
"    \"url\": \"" ORV_SITE_URL "/dashboard/beta\"\n"
"  }\n"
"}\n";
// clang-format on

Catalog builtin_catalog() {
    auto c = parse_catalog(BUILTIN_CATALOG);
    // Only a broken build can get here; there is nothing further to fall back on.
    if (!c.ok()) ORV_PANIC("bundled catalog must be valid: " + error_text(c.error()));
    return std::move(c).value();
}

std::vector<std::string> builtin_catalog_urls() {
    return {ORV_CONTENT_HOST_URL "/launcher/catalog.json", ORV_FILES_HOST_URL "/launcher/catalog.json"};
}

}  // namespace orv::catalog
