/*
 * Lower-cases a text and looks for each catalog entry's match word in it, answering with the
 * entries' display names. Those names are what describe_entity takes: it walks the same catalog to
 * fetch the description. The catalog is constant and nothing is kept between calls, so the
 * functions share no changing state.
 */
#include "memory/entities.h"

#include <array>
#include <cctype>
#include <string_view>

namespace tavrin::service {
namespace {

struct CatalogEntry {
  std::string_view name;
  std::string_view match;  // lower case; matched as a whole word
  std::string_view description;
};

// The order here is the order of the names entities_in answers with. The size is written out, so
// it has to grow when an entry is added.
constexpr std::array<CatalogEntry, 24> kCatalog = {{
    {"TypeScript", "typescript", "Typed JavaScript"},
    {"JavaScript", "javascript", "The language of the web"},
    {"React", "react", "UI component library"},
    {"Python", "python", "General-purpose language"},
    {"Rust", "rust", "Systems language"},
    {"C++", "c++", "Systems language"},
    {"PostgreSQL", "postgres", "Relational database"},
    {"SQLite", "sqlite", "Embedded database"},
    {"Redis", "redis", "In-memory store"},
    {"Docker", "docker", "Containers"},
    {"Kubernetes", "kubernetes", "Container orchestration"},
    {"GitHub", "github", "Code hosting and pull requests"},
    {"Linear", "linear", "Issue tracking"},
    {"pnpm", "pnpm", "Package manager"},
    {"npm", "npm", "Package manager"},
    {"Vite", "vite", "Front-end build tool"},
    {"Next.js", "next.js", "React framework"},
    {"Tailwind", "tailwind", "Utility-first CSS"},
    {"GraphQL", "graphql", "API query language"},
    {"Terraform", "terraform", "Infrastructure as code"},
    {"AWS", "aws", "Cloud platform"},
    {"Django", "django", "Python web framework"},
    {"FastAPI", "fastapi", "Python API framework"},
    {"Vitest", "vitest", "Test runner"},
}};

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Tries one occurrence after another until one stands alone. "pnpm" holds "npm" at index 1, but
// the 'p' before it is a word character, so that text does not count as naming npm.
bool contains_word(const std::string& lowered, std::string_view word) {
  for (size_t at = lowered.find(word); at != std::string::npos; at = lowered.find(word, at + 1)) {
    const bool starts = at == 0 || !word_char(lowered[at - 1]);
    const size_t end = at + word.size();
    // "postgres" also names "postgresql".
    const bool ends = end >= lowered.size() || !word_char(lowered[end]) || lowered.compare(end, 2, "ql") == 0;
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> entities_in(const std::string& text) {
  std::string lowered(text);
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> found;
  for (const auto& entry : kCatalog) {
    if (contains_word(lowered, entry.match)) found.emplace_back(entry.name);
  }
  return found;
}

// Compares with the display name exactly, case included: "PostgreSQL" is found, "postgres" is not.
Entity describe_entity(const std::string& name) {
  for (const auto& entry : kCatalog) {
    if (entry.name == name) return {name, std::string(entry.description)};
  }
  return {name, {}};
}

}  // namespace tavrin::service
