// Reads the built covemark.dll back: resource table, game definition document, pictures,
// version block, PE headers, imports and exports, and a second build for byte equality.
#include "tests/gamedef/pe_image.h"
#include "tests/gamedef/version_block.h"

#include "gamedef/art/artwork.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>


#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;
using boost::property_tree::ptree;

namespace {

// Windows language identifiers as the resource directory stores them. kNeutral is 0x400, the
// neutral language with its default sublanguage, which is a different value from 0.
constexpr uint16_t kNeutral = 1024, kGerman = 1031, kEnglish = 1033, kFrench = 1036, kRussian = 1049,
                   kFinnish = 1035;
// Numeric resource types written in "#n" form: 3 is an icon, 14 an icon group, 16 a version block
// and 24 a manifest.
const std::string kIcon = "#3", kGroupIcon = "#14", kVersion = "#16", kManifest = "#24";

const pe::Image& dll()
{
    // A function-local static, so the DLL is loaded once on the first call and shared by every
    // test after it.
    static const pe::Image image = pe::Image::load(COVEMARK_DLL);
    return image;
}

const std::vector<pe::Resource>& resources()
{
    // Cached the same way. The references that resourceData returns point into this vector and
    // stay valid until the program exits.
    static const std::vector<pe::Resource> all = dll().resources();
    return all;
}

// Looks for an exact match of type, name and language. A missing resource throws with all three in
// the message instead of returning null, so the test fails with a readable reason.
const std::vector<uint8_t>& resourceData(const std::string& type, const std::string& name, uint16_t language)
{
    const pe::Resource* r = pe::findResource(resources(), type, name, language);
    if (!r)
        throw std::runtime_error("missing resource " + type + "/" + name + "/" + std::to_string(language));
    return r->data;
}

// Copies the bytes unchanged, embedded zeros included.
std::string asText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// PNG stores its lengths, CRCs and dimensions big-endian. The icon and version data below are
// little-endian, read by le16 and le32; for example, bytes {0x20, 0x00} give 32.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

// Runs a program (`args[0]`: its path) to completion; its output goes to `log`. Returns the exit
// status (128 + the signal when one ended it, -1 when it could not start or still ran after the
// limit).
int run(const std::vector<std::string>& args, const fs::path& log)
{
    support::Process program;
    if (!program.start({args, "", log.string()}))
        return -1;
    // waitExit yields no value when the program is still running after five minutes, and value_or
    // turns that into -1.
    return program.waitExit(std::chrono::minutes(5)).value_or(-1);
}

std::string readFile(const fs::path& path)
{
    // A file that is missing or cannot be opened gives an empty string, because the stream starts
    // out failed.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text)
{
    // std::ios::trunc replaces whatever the file held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

ptree parseXml(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    // read_xml throws on text that is not well-formed XML, and that exception fails the calling
    // test.
    boost::property_tree::read_xml(in, tree);
    return tree;
}

// property_tree keeps attributes and comments as children named "<xmlattr>" and "<xmlcomment>".
// Skipping those leaves the element names in document order, with duplicates kept.
std::vector<std::string> childNames(const ptree& node)
{
    std::vector<std::string> names;
    for (const auto& [name, child] : node)
        if (name != "<xmlattr>" && name != "<xmlcomment>")
            names.push_back(name);
    return names;
}

// The directory must hold exactly these 13 rows. Sorting both sides makes the directory's own
// order irrelevant, while a missing, extra or duplicated row still shows up as a difference.
TEST(CovemarkResources, DirectoryHoldsExactlyTheTableRows)
{
    using Row = std::tuple<std::string, std::string, uint16_t>;
    std::vector<Row> expected = {
        {"DATA", "__GDF_XML", kNeutral},      {"DATA", "__GDF_XML", kGerman},  {"DATA", "__GDF_XML", kEnglish},
        {"DATA", "__GDF_XML", kFrench},       {"DATA", "__GDF_XML", kRussian}, {"DATA", "__GDF_THUMBNAIL", kNeutral},
        {"DATA", "__GDF_THUMBNAIL", kEnglish}, {kIcon, "#1", kNeutral},        {kIcon, "#2", kEnglish},
        {kGroupIcon, "#101", kNeutral},       {kGroupIcon, "#101", kEnglish},  {kVersion, "#1", kFinnish},
        {kManifest, "#2", kEnglish},
    };
    std::vector<Row> actual;
    for (const pe::Resource& r : resources())
        actual.emplace_back(r.type, r.name, r.language);
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
}

TEST(CovemarkResources, AbsentLanguagesAreNotFound)
{
    struct Case {
        std::string type, name;
        uint16_t language;
    };
    const Case cases[] = {
        {"DATA", "__GDF_XML", 1034},          // Spanish
        {"DATA", "__GDF_XML", 0},             // language-neutral proper, not the default
        {"DATA", "__GDF_THUMBNAIL", kGerman},
        {kGroupIcon, "#101", kRussian},
        {kVersion, "#1", kEnglish},
        {kManifest, "#2", kNeutral},
    };
    // Each lookup must find nothing, which shows that findResource falls back neither to another
    // language nor from 0 to 1024.
    for (const Case& c : cases)
        EXPECT_EQ(pe::findResource(resources(), c.type, c.name, c.language), nullptr)
            << c.type << "/" << c.name << "/" << c.language;
}

TEST(CovemarkGdf, FiveLanguagesHoldOneDocument)
{
    // English serves as the reference. German, French and Russian must match it byte for byte, and
    // the neutral copy must equal it without its final newline.
    const std::string english = asText(resourceData("DATA", "__GDF_XML", kEnglish));
    ASSERT_FALSE(english.empty());
    EXPECT_EQ(english.back(), '\n');
    for (uint16_t language : {kGerman, kFrench, kRussian})
        EXPECT_EQ(asText(resourceData("DATA", "__GDF_XML", language)), english) << language;
    const std::string neutral = asText(resourceData("DATA", "__GDF_XML", kNeutral));
    EXPECT_EQ(neutral + "\n", english);
    // Guards the line above: the neutral copy must not end in a newline of its own.
    EXPECT_NE(neutral.back(), '\n');
    // A size window between 2000 and 4000 bytes; it catches a document that comes out truncated or
    // doubled.
    EXPECT_GT(english.size(), 2000u);
    EXPECT_LT(english.size(), 4000u);
}

TEST(CovemarkGdf, RootOrderAndFixedValues)
{
    const ptree doc = parseXml(asText(resourceData("DATA", "__GDF_XML", kEnglish)));
    // Exactly one top-level element; the XML declaration and any comments are not counted.
    ASSERT_EQ(childNames(doc), std::vector<std::string>{"GameDefinitionFile"});
    const ptree& root = doc.get_child("GameDefinitionFile");
    EXPECT_EQ(root.get<std::string>("<xmlattr>.xmlns"), "urn:schemas-microsoft-com:GameDescription.v1");
    EXPECT_EQ(root.get<std::string>("<xmlattr>.xmlns:baseTypes"), "urn:schemas-microsoft-com:GamesExplorerBaseTypes.v1");
    ASSERT_EQ(childNames(root), std::vector<std::string>{"GameDefinition"});

    const ptree& game = root.get_child("GameDefinition");
    // A GUID in braces, with hex groups of 8-4-4-4-12 digits.
    EXPECT_TRUE(std::regex_match(game.get<std::string>("<xmlattr>.gameID"),
                                 std::regex(R"(\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})")));
    const std::vector<std::string> order = {"Name",       "Description",
                                            "ReleaseDate", "Genres",
                                            "Ratings",    "Version",
                                            "SavedGames", "WindowsSystemPerformanceRating",
                                            "Developers", "Publishers",
                                            "GameExecutables", "ExtendedProperties"};
    // An exact vector comparison, so the order, missing elements and extra or repeated elements
    // all count.
    EXPECT_EQ(childNames(game), order);

    // Pairs of a property_tree path and its required text. Attributes are reached through
    // "<xmlattr>".
    const std::pair<std::string, std::string> fixed[] = {
        {"Genres.Genre", "Strategy / Action"},
        {"Ratings.Rating.<xmlattr>.ratingSystemID", "{768BD93D-63BE-46A9-8994-0B53C4B5248F}"},
        {"Ratings.Rating.<xmlattr>.ratingID", "{18CD34B7-7AA3-42b9-A303-5A729B2FF228}"},
        {"Ratings.Rating.Descriptor.<xmlattr>.descriptorID", "{F8635B3A-C121-480a-9090-31DAA90490D0}"},
        {"Version.VersionNumber.<xmlattr>.versionNumber", "1.0.0.7919"},
        {"SavedGames.<xmlattr>.baseKnownFolderID", "{fdd39ad0-238f-46af-adb4-6c85480369c7}"},
        {"SavedGames.<xmlattr>.path", "Korvane"},
        {"WindowsSystemPerformanceRating.<xmlattr>.minimum", "3.4"},
        {"WindowsSystemPerformanceRating.<xmlattr>.recommended", "4.5"},
        {"ExtendedProperties.GameTasks.Play.Primary.FileTask.<xmlattr>.path", "covemark.exe"},
        {"ExtendedProperties.GameTasks.Play.Primary.FileTask.<xmlattr>.arguments", ""},
        {"ExtendedProperties.GameTasks.Support", ""},
    };
    // get_optional yields no value for a missing path, and an empty optional never equals a
    // string. A missing element therefore fails the check instead of throwing. Entries expecting
    // "" require the element to exist with no text.
    for (const auto& [path, value] : fixed)
        EXPECT_EQ(game.get_optional<std::string>(path), value) << path;

    // One element of each list, and the task list holds exactly Play and Support.
    for (const char* list : {"Genres", "Ratings", "Ratings.Rating", "Developers", "Publishers", "Version",
                             "ExtendedProperties", "ExtendedProperties.GameTasks.Play",
                             "ExtendedProperties.GameTasks.Play.Primary"})
        EXPECT_EQ(childNames(game.get_child(list)).size(), 1u) << list;
    // GameTasks must hold Play and Support in that order, and nothing else.
    EXPECT_EQ(childNames(game.get_child("ExtendedProperties.GameTasks")), (std::vector<std::string>{"Play", "Support"}));
    // empty() looks only at child nodes. Attributes live under a "<xmlattr>" child, so Support may
    // have neither child elements nor attributes.
    EXPECT_TRUE(game.get_child("ExtendedProperties.GameTasks.Support").empty());

    std::vector<std::string> executables;
    // Every child of GameExecutables must be a GameExecutable. Their paths are collected in
    // document order.
    for (const auto& [name, exe] : game.get_child("GameExecutables")) {
        EXPECT_EQ(name, "GameExecutable");
        executables.push_back(exe.get<std::string>("<xmlattr>.path"));
    }
    EXPECT_EQ(executables, (std::vector<std::string>{"covemark.exe", "LAN\\portwarden.exe", "covemark.dll"}));

    // The product's own entries: present, dated, with paragraphs and web addresses.
    EXPECT_FALSE(game.get<std::string>("Name").empty());
    const std::string description = game.get<std::string>("Description");
    // Counts paragraphs as blank-line separators plus one. The search resumes two characters past
    // each match, so "a\n\nb\n\nc" finds two separators and gives 3.
    size_t paragraphs = 1;
    for (size_t at = description.find("\n\n"); at != std::string::npos; at = description.find("\n\n", at + 2))
        ++paragraphs;
    EXPECT_GE(paragraphs, 3u);
    // Checks only the shape of the date, four-two-two digits; it does not check that the date is a
    // valid calendar day.
    EXPECT_TRUE(std::regex_match(game.get<std::string>("ReleaseDate"), std::regex(R"(\d{4}-\d{2}-\d{2})")));
    for (const char* who : {"Developers.Developer", "Publishers.Publisher"}) {
        EXPECT_FALSE(game.get<std::string>(who).empty()) << who;
        EXPECT_EQ(game.get<std::string>(std::string(who) + ".<xmlattr>.URI").rfind("https://", 0), 0u) << who;
    }
}

// The schema copies the published files with the two documented adjustments: the wrapper that
// imports both namespaces with locations, and the version pattern without its literal '^'.
fs::path prepareSchema(const fs::path& dir)
{
    // copy_file with default options fails if the target already exists, so `dir` must be a fresh
    // folder.
    for (const char* name : {"GDFSchema.v1.0.0.0.xsd", "gdf-wrapper.xsd"})
        fs::copy_file(fs::path(GDF_SCHEMA_DIR) / name, dir / name);
    std::string base = readFile(fs::path(GDF_SCHEMA_DIR) / "GamesExplorerBaseTypes.v1.0.0.0.xsd");
    const std::string from = "value=\"^(", to = "value=\"(";
    // Only the first occurrence of the pattern is rewritten. If the pattern is absent, the
    // function throws rather than validating against an unpatched schema.
    const size_t at = base.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("version pattern not found in the base types schema");
    base.replace(at, from.size(), to);
    writeFile(dir / "GamesExplorerBaseTypes.v1.0.0.0.xsd", base);
    // xmllint is then pointed at the wrapper, which is copied from the published schema folder.
    return dir / "gdf-wrapper.xsd";
}

TEST(CovemarkGdf, WellFormedAndValidAgainstPublishedSchema)
{
    // An empty path means xmllint was not found when the build was configured, so the whole test
    // is skipped.
    if (std::string(XMLLINT_EXECUTABLE).empty())
        GTEST_SKIP() << "xmllint not installed (libxml2-utils)";
    const support::TempFolder folder("covemark-test");
    const fs::path tmp = folder.path();
    const fs::path log = tmp / "xmllint.log";
    // The well-formedness check runs on both byte forms, the neutral copy without the trailing
    // newline and the English copy with it. It runs before the schema check, so it still happens
    // when the schema folder is missing.
    for (uint16_t language : {kNeutral, kEnglish}) {
        const fs::path doc = tmp / ("gdf-" + std::to_string(language) + ".xml");
        writeFile(doc, asText(resourceData("DATA", "__GDF_XML", language)));
        EXPECT_EQ(run({XMLLINT_EXECUTABLE, "--noout", doc.string()}, log), 0) << readFile(log);
    }
    // GTEST_SKIP leaves the test body here, and the well-formedness expectations above remain
    // recorded.
    if (!fs::is_directory(GDF_SCHEMA_DIR))
        GTEST_SKIP() << "GDF schema not found at " << GDF_SCHEMA_DIR;

    const fs::path wrapper = prepareSchema(tmp);
    for (uint16_t language : {kNeutral, kEnglish}) {
        const fs::path doc = tmp / ("gdf-" + std::to_string(language) + ".xml");
        EXPECT_EQ(run({XMLLINT_EXECUTABLE, "--noout", "--schema", wrapper.string(), doc.string()}, log), 0)
            << readFile(log);
    }
    // Control: without the required Name the same validation must refuse the document.
    std::string broken = asText(resourceData("DATA", "__GDF_XML", kEnglish));
    // Cuts the first Name element, tags included. "</Name>" is 7 characters, so with begin 100 and
    // end 120 the erase removes 27 characters, from 100 through 126.
    const size_t begin = broken.find("<Name>"), end = broken.find("</Name>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    broken.erase(begin, end + 7 - begin);
    writeFile(tmp / "broken.xml", broken);
    EXPECT_NE(run({XMLLINT_EXECUTABLE, "--noout", "--schema", wrapper.string(), (tmp / "broken.xml").string()}, log), 0);
}

TEST(CovemarkPictures, ThumbnailIs256SquareRgbPngInBothLanguages)
{
    // The neutral and English thumbnails must be the same bytes, and their size must fall in the
    // stated window.
    const std::vector<uint8_t>& png = resourceData("DATA", "__GDF_THUMBNAIL", kNeutral);
    EXPECT_EQ(png, resourceData("DATA", "__GDF_THUMBNAIL", kEnglish));
    EXPECT_GT(png.size(), 65'000u);
    EXPECT_LT(png.size(), 95'000u);

    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(png.size(), 8u);
    // The 8-byte PNG signature; the chunks begin right after it.
    ASSERT_TRUE(std::equal(signature, signature + 8, png.begin()));
    std::vector<std::string> chunks;
    std::vector<uint8_t> header, packed;
    // Each chunk is a 4-byte length, a 4-byte type, the data, and a 4-byte CRC, 12 + length bytes
    // in all. The bounds checks before the reads keep a bad length from running past the buffer.
    for (size_t at = 8; at < png.size();) {
        ASSERT_LE(at + 12, png.size());
        const uint32_t length = be32(&png[at]);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string type(png.begin() + long(at + 4), png.begin() + long(at + 8));
        const uint8_t* data = &png[at + 8];
        // The CRC covers the type and the data but not the length field.
        EXPECT_EQ(be32(data + length), uint32_t(crc32(0, &png[at + 4], length + 4))) << type;
        chunks.push_back(type);
        if (type == "IHDR")
            header.assign(data, data + length);
        // The compressed stream may be split over several IDAT chunks, so they are joined in order
        // before inflating.
        if (type == "IDAT")
            packed.insert(packed.end(), data, data + length);
        at += 12 + length;
    }
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    ASSERT_EQ(header.size(), 13u);
    // The 13-byte IHDR holds width, height, bit depth, colour type, compression, filter and
    // interlace, at offsets 0, 4, 8, 9, 10, 11 and 12.
    EXPECT_EQ(be32(&header[0]), 256u);
    EXPECT_EQ(be32(&header[4]), 256u);
    EXPECT_EQ(header[8], 8) << "bit depth";
    EXPECT_EQ(header[9], 2) << "colour type RGB";
    EXPECT_EQ(header[12], 0) << "interlace";

    // The picture data inflates to exactly 256 filtered rows of 256 RGB pixels.
    std::vector<uint8_t> rows(256 * (1 + 256 * 3) + 1);
    // The buffer is one byte larger than expected, so a stream that is one byte too long still
    // inflates and is caught by the size check. Each row is one filter byte plus 768 pixel bytes,
    // 769 in all, so 256 rows give 196864 bytes.
    uLongf rowsSize = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &rowsSize, packed.data(), uLong(packed.size())), Z_OK);
    ASSERT_EQ(rowsSize, 256u * (1 + 256 * 3));
    // The PNG row filters are numbered 0 to 4.
    for (size_t y = 0; y < 256; ++y)
        ASSERT_LE(rows[y * (1 + 256 * 3)], 4) << "filter of row " << y;

    // Decoded, it shows exactly the picture the artwork draws.
    png_image image{};
    // libpng's simplified reading API. Requesting PNG_FORMAT_RGB makes PNG_IMAGE_SIZE 256 * 256 *
    // 3 = 196608 bytes, and a row stride of 0 means the rows are packed.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    // Compared with == inside EXPECT_TRUE, so a mismatch is reported as false and the vectors
    // themselves are not printed.
    EXPECT_TRUE(pixels == art::drawThumbnail());
}

TEST(CovemarkPictures, IconGroupsNameOne32BitIconEach)
{
    // The neutral group must name icon #1 and the English group icon #2.
    for (const auto& [language, iconName] : {std::pair{kNeutral, std::string("#1")}, std::pair{kEnglish, std::string("#2")}}) {
        SCOPED_TRACE(language);
        const std::vector<uint8_t>& group = resourceData(kGroupIcon, "#101", language);
        // An icon group is a 6-byte header with reserved, type and count fields, followed by one
        // 14-byte entry per image. In the entry, planes sit at offset 4, bits per pixel at 6, the
        // resource size at 8 and the icon's ID at 12.
        ASSERT_EQ(group.size(), 6u + 14u);
        EXPECT_EQ(le16(&group[0]), 0);
        EXPECT_EQ(le16(&group[2]), 1) << "icon, not cursor";
        EXPECT_EQ(le16(&group[4]), 1) << "one image";
        const uint8_t* entry = &group[6];
        EXPECT_EQ(entry[0], 32) << "width";
        EXPECT_EQ(entry[1], 32) << "height";
        EXPECT_EQ(le16(entry + 4), 1) << "planes";
        EXPECT_EQ(le16(entry + 6), 32) << "bits per pixel";
        // The entry's ID, written as "#n", must match the name of the icon resource.
        EXPECT_EQ("#" + std::to_string(le16(entry + 12)), iconName);

        const std::vector<uint8_t>& icon = resourceData(kIcon, iconName, language);
        EXPECT_EQ(le32(entry + 8), icon.size());
        // A 40-byte bitmap header, then the 32x32 colour image at 4 bytes per pixel, then the
        // 1-bit mask at 4 bytes per row: 40 + 4096 + 128 = 4264.
        ASSERT_EQ(icon.size(), 40u + 32 * 32 * 4 + 32 * 4);
        EXPECT_EQ(le32(&icon[0]), 40u) << "bitmap header size";
        EXPECT_EQ(le32(&icon[4]), 32u) << "width";
        // The header's height covers both the colour image and the mask, so it is twice 32.
        EXPECT_EQ(le32(&icon[8]), 64u) << "height of colour image and mask";
        EXPECT_EQ(le16(&icon[14]), 32) << "bits per pixel";
        EXPECT_EQ(le32(&icon[16]), 0u) << "uncompressed";
        // An emblem on a transparent ground: clear corners, opaque centre.
        const auto alpha = [&](int x, int y) { return icon[40 + ((31 - y) * 32 + x) * 4 + 3]; };
        // Rows are stored bottom-up, so y is flipped, and alpha is the fourth byte of each pixel.
        // alpha(0, 0) therefore reads byte 40 + 31 * 128 + 3 = 4011.
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(31, 31), 0);
        EXPECT_EQ(alpha(16, 16), 255);
    }
    // Both icons must be the same bytes.
    EXPECT_EQ(resourceData(kIcon, "#1", kNeutral), resourceData(kIcon, "#2", kEnglish));
}

TEST(CovemarkVersion, BlockReadsBack)
{
    // The version block exists only under the Finnish language, as the directory test requires.
    const pe::VersionNode root = pe::parseVersionBlock(resourceData(kVersion, "#1", kFinnish));
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    const pe::FixedFileInfo fixed = pe::fixedFileInfo(root);
    // 0xFEEF04BD is the signature every fixed file info block carries.
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    // Each MS and LS value packs two 16-bit parts, high then low, so 0x00010000 and 0x00000001
    // read as 1.0 and 0.1, giving 1.0.0.1.
    EXPECT_EQ(fixed.fileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed.fileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed.productVersionMS, 0x00010000u);
    EXPECT_EQ(fixed.productVersionLS, 0x00000001u);
    EXPECT_EQ(fixed.fileOS, 4u) << "32-bit Windows";
    EXPECT_EQ(fixed.fileType, 2u) << "dynamic-link library";

    const pe::VersionNode* info = pe::versionChild(root, "StringFileInfo");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->children.size(), 1u);
    const pe::VersionNode& table = info->children[0];
    // The key is the language 0000 followed by the code page 04B0 in hex, which is 1200. It
    // matches the Translation entry checked below.
    EXPECT_EQ(table.key, "000004B0");
    std::map<std::string, std::string> strings;
    for (const pe::VersionNode& s : table.children)
        strings[s.key] = pe::versionText(s);
    const std::pair<std::string, std::string> expected[] = {
        {"FileDescription", "covemark Dynamic Link Library"},
        {"FileVersion", "1, 0, 0, 7793"},
        {"InternalName", "covemark"},
        {"OriginalFilename", "covemark.dll"},
        {"ProductName", "covemark Dynamic Link Library"},
        {"ProductVersion", "1, 0, 0, 7793"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(strings[key], value) << key;
    for (const char* key : {"CompanyName", "LegalCopyright", "LegalTrademarks"})
        EXPECT_FALSE(strings[key].empty()) << key;
    // The six fixed strings plus the three non-empty ones make 9. operator[] inserts an empty
    // entry for any missing key, which the value checks above already catch; this count then rules
    // out extra strings.
    EXPECT_EQ(strings.size(), 9u);

    const pe::VersionNode* vars = pe::versionChild(root, "VarFileInfo");
    ASSERT_NE(vars, nullptr);
    const pe::VersionNode* translation = pe::versionChild(*vars, "Translation");
    ASSERT_NE(translation, nullptr);
    // A Translation value is one pair of 16-bit numbers, a language and a code page, so one pair
    // takes 4 bytes.
    ASSERT_EQ(translation->value.size(), 4u);
    EXPECT_EQ(le16(&translation->value[0]), 0x0000) << "language";
    EXPECT_EQ(le16(&translation->value[2]), 1200) << "code page";
}

TEST(CovemarkVersion, ManifestAsksForInvokerLevelWithoutUiAccess)
{
    const ptree doc = parseXml(asText(resourceData(kManifest, "#2", kEnglish)));
    // get_child throws when any element on the path is missing, and that exception fails the test.
    const ptree& level = doc.get_child("assembly.trustInfo.security.requestedPrivileges.requestedExecutionLevel.<xmlattr>");
    EXPECT_EQ(level.get<std::string>("level"), "asInvoker");
    EXPECT_EQ(level.get<std::string>("uiAccess"), "false");
}

TEST(CovemarkImage, I386DllWithEntryPointOneImportAndNoExports)
{
    const pe::Image& image = dll();
    // 0x14C is the i386 machine type and 0x2000 is the DLL flag of the file header.
    EXPECT_EQ(image.machine(), 0x14C) << "i386";
    EXPECT_NE(image.characteristics() & 0x2000, 0) << "DLL flag";
    EXPECT_EQ(image.imageBase(), 0x10000000u);
    // A zero time stamp; any stamp taken at build time would also break the byte equality checked
    // in the second-build test.
    EXPECT_EQ(image.timeDateStamp(), 0u);

    ASSERT_NE(image.entryPoint(), 0u);
    // The entry point's address must lie in a section marked executable, and that section must be
    // the only executable one.
    const pe::Section* code = image.sectionAt(image.entryPoint());
    ASSERT_NE(code, nullptr);
    EXPECT_NE(code->characteristics & pe::kScnMemExecute, 0u);
    EXPECT_EQ(std::count_if(image.sections().begin(), image.sections().end(),
                            [](const pe::Section& s) { return (s.characteristics & pe::kScnMemExecute) != 0; }),
              1);

    // An image with no export directory passes. If the directory is present, it must list no
    // functions and no names.
    const std::optional<pe::ExportCounts> exports = image.exportCounts();
    if (exports) {
        EXPECT_EQ(exports->functions, 0u);
        EXPECT_EQ(exports->names, 0u);
    }

    const std::vector<pe::Import> imports = image.imports();
    ASSERT_EQ(imports.size(), 1u);
    std::string dllName = imports[0].dll;
    // Lowercased before comparing, since Windows treats DLL names case-insensitively.
    std::transform(dllName.begin(), dllName.end(), dllName.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_EQ(dllName, "kernel32.dll");
    EXPECT_EQ(imports[0].functions, std::vector<std::string>{"DisableThreadLibraryCalls"});
}

TEST(CovemarkBuild, SecondBuildGivesTheSameBytes)
{
    const support::TempFolder folder("covemark-test");
    const fs::path tmp = folder.path();
    const fs::path log = tmp / "build.log";
    // Runs the build script in CMake's script mode, with the output directed into the temporary
    // folder.
    ASSERT_EQ(run({CMAKE_EXECUTABLE, "-DOUTPUT_DIR=" + tmp.string(), "-P", COVEMARK_BUILD_SCRIPT}, log), 0)
        << readFile(log);
    const std::string again = readFile(tmp / "covemark.dll");
    const std::string first = readFile(COVEMARK_DLL);
    // readFile returns an empty string for a missing file, so this rejects a missing first build
    // before the two are compared.
    ASSERT_FALSE(first.empty());
    // The size check gives a short message on a mismatch. The full comparison below sits inside
    // EXPECT_TRUE, so a failure does not print the contents of both files.
    EXPECT_EQ(again.size(), first.size());
    EXPECT_TRUE(again == first) << "the two builds differ";
}

}  // namespace
