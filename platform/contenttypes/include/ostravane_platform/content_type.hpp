#pragma once
// Content types over the shared MIME database: from a MIME type, an
// extension or a file, conformance through MIME inheritance, and the
// preferred extension. A few wide types stand for families of MIME types:
// data (every file's content), image, audiovisual content and presentation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_platform {

class ContentType {
 public:
  // The type of a MIME name (aliases resolved), or nothing for an unknown one.
  static std::optional<ContentType> from_mime(std::string_view mime);
  // The type of an extension without its dot ("jpg"), or nothing.
  static std::optional<ContentType> from_extension(std::string_view extension);
  // The same, only when the type conforms to `supertype` (an item's type
  // from its MIME name or its extension, as data): nothing otherwise.
  static std::optional<ContentType> from_mime(std::string_view mime, const ContentType& supertype);
  static std::optional<ContentType> from_extension(std::string_view extension,
                                                   const ContentType& supertype);
  // The type of a file on disk, by its name and its first bytes; a folder and
  // a symbolic link (not followed) have their own types. Nothing when the
  // file cannot be read and its name says nothing.
  static std::optional<ContentType> of_file(const std::filesystem::path& path);
  // The type of an item of a listing, by what it says of itself: a
  // folder's type for a folder; for a file its MIME name's type, else the
  // type of its name's extension (taken from the last path component), both
  // only when they conform to data; else data.
  static ContentType of_item(bool is_folder, std::string_view mime, std::string_view name);

  static ContentType folder();
  static ContentType symbolic_link();
  static ContentType data();
  static ContentType image();
  static ContentType audiovisual_content();
  // Movies and video ("video/*"), sound ("audio/*"): audiovisual content
  // holds both. Text: text/plain and what descends from it.
  static ContentType video();
  static ContentType audio();
  static ContentType text();
  static ContentType pdf();
  static ContentType presentation();
  static ContentType png();

  // The MIME name, or for a wide type its own name ("image/*").
  const std::string& identifier() const { return id_; }
  // Whether this type is the other or descends from it.
  bool conforms(const ContentType& other) const;
  // The extension files of this type usually carry, without the dot.
  std::optional<std::string> preferred_extension() const;
  // The icon theme's names for this type, most specific first (the MIME
  // type's own icon, then its generic one): never empty.
  std::vector<std::string> icon_names() const;

  bool operator==(const ContentType&) const = default;

 private:
  explicit ContentType(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

}  // namespace ostravane_platform
