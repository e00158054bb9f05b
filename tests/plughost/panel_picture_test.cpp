// Panel pictures: a size that fits the grid, the note when the grid reaches
// past the panel, whole-pixel enlargement, and panels that draw nothing.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include "tests/plughost/plughost_run.h"

using namespace plughost_test;

namespace {

// Renders a matrix editor wired to a mixer and inspects the pictures of their panels. editorPatch
// builds the patch text, renderIn saves it in a folder and renders to "out" below it, and readPng
// loads a picture from there as rows of RGB bytes. Most cases then compare width, height or pixels
// with numbers worked out from the grid, where targets run across and sources run down. Others
// search the error output for a note or for the JSON path of a wrong setting.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // Rows follow each other without padding, three bytes to a pixel: at(1, 2) in a picture 90 wide
  // starts at byte (2 * 90 + 1) * 3 = 543. Nothing checks the range, so x and y must lie inside
  // the picture.
  const unsigned char* at(int x, int y) const {
    return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  }
};

std::optional<Picture> readPng(const fs::path& file) {
  Picture p;
  int n = 0;
  // The last argument asks for three channels whatever the file holds; `n` receives the file's own
  // count and is not used. A missing or unreadable file gives null, which becomes an empty
  // optional.
  unsigned char* data = stbi_load(file.generic_string().c_str(), &p.width, &p.height, &n, 3);
  if (!data) return std::nullopt;
  // The bytes are copied because the buffer belongs to stb_image and is freed on the next line.
  p.rgb.assign(data, data + static_cast<size_t>(p.width) * p.height * 3);
  stbi_image_free(data);
  return p;
}

// An editor (and a mixer it feeds) with `editor` as its module entry's
// extra keys and `outputs` as the patch's outputs.
std::string editorPatch(const std::string& editor, const std::string& outputs = "{}") {
  // `editor` lands between a comma and the closing brace, so it must hold at least one key;
  // callers with nothing to set pass an empty "pins". `outputs` must be a complete JSON object.
  return R"({"libraries": {"editor": "matrixpanel", "mixer": "matrixmixer"},
    "modules": [{"name": "editor", "library": "editor", )" +
         editor + R"(},
                {"name": "mixer", "library": "mixer"}],
    "wires": [{"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
    "transport": {"length": 0.05}, "outputs": )" +
         outputs + "}";
}

RunResult renderIn(const fs::path& dir, const std::string& patch) {
  return runPlughost(
      {"render", writeFile(dir / "patch.json", patch), "-q", "-o", (dir / "out").generic_string()});
}

}  // namespace

struct FitCase {
  const char* pins;
  int width, height;  // targets x "Horizontal Spacing", sources x "Vertical Spacing"
};

TEST(PanelPicture, FitSizesThePanelToItsWholeGrid) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // The built-in spacing is 30 across and 20 down, so 16 x 16 gives 16 * 30 = 480 by 16 * 20 =
  // 320. The second case sets its own spacing: 5 targets * 40 = 200 by 3 sources * 25 = 75.
  const std::vector<FitCase> cases = {
      {R"({"# Sources": 16, "# Targets": 16})", 480, 320},
      {R"({"# Sources": 3, "# Targets": 5, "Vertical Spacing": 25, "Horizontal Spacing": 40})", 200,
       75},
      {"{}", 60, 40},  // the built-in 2 x 2
  };
  for (const FitCase& c : cases) {
    const fs::path dir = scratch();
    const RunResult r =
        renderIn(dir, editorPatch(std::string(R"("panelSize": "fit", "pins": )") + c.pins));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto picture = readPng(dir / "out" / "editor-panel.png");
    ASSERT_TRUE(picture) << c.pins;
    EXPECT_EQ(picture->width, c.width) << c.pins;  // a fitted panel is shown at scale 1
    EXPECT_EQ(picture->height, c.height) << c.pins;
    EXPECT_EQ(r.err.find("reaches past"), std::string::npos) << r.err;
  }
}

TEST(PanelPicture, FitFollowsASetActionThatChangesTheGrid) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  const fs::path dir = scratch();
  std::string patch = editorPatch(R"("panelSize": "fit")");
  // The actions go in just before the "outputs" key; 9 is the length of that word with its quotes,
  // and the new text puts it back.
  patch.replace(
      patch.find(R"("outputs")"), 9,
      R"("actions": [{"at": 0.01, "module": "editor", "set": {"# Sources": 4, "# Targets": 3}}], "outputs")");
  const RunResult r = renderIn(dir, patch);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto picture = readPng(dir / "out" / "editor-panel.png");
  ASSERT_TRUE(picture);
  // After the action the grid has 3 targets * 30 = 90 across and 4 sources * 20 = 80 down. A size
  // taken from the grid at the start would be 60 x 40.
  EXPECT_EQ(picture->width, 90);
  EXPECT_EQ(picture->height, 80);
}

TEST(PanelPicture, AGridPastThePanelGetsANoteWithTheSizeThatFits) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  struct Case {
    const char* editor;
    bool note;
  };
  // The second and third cases sit on either side of the limit: a height of 319 cuts the 320-pixel
  // grid and gives the note, while an exact fit of 480 x 320 does not.
  const std::vector<Case> cases = {
      {R"("pins": {"# Sources": 16, "# Targets": 16})", true},  // 480 x 320 in 100 x 100
      {R"("panelSize": [480, 319], "pins": {"# Sources": 16, "# Targets": 16})",
       true},  // one row short
      {R"("panelSize": [480, 320], "pins": {"# Sources": 16, "# Targets": 16})", false},
      {R"("pins": {"# Sources": 3, "# Targets": 3})", false},  // 90 x 60 fits
  };
  for (const Case& c : cases) {
    const RunResult r = renderIn(scratch(), editorPatch(c.editor));
    ASSERT_EQ(r.status, 0) << r.err;
    const bool noted = r.err.find("reaches past") != std::string::npos;
    EXPECT_EQ(noted, c.note) << c.editor << "\n" << r.err;
    if (c.note) {
      EXPECT_NE(
          r.err.find(
              "patch.json: at /modules/0: the 16 x 16 grid of \"editor\" needs 480 x 320 pixels"),
          std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("\"panelSize\": \"fit\" (or [480, 320])"), std::string::npos) << r.err;
    }
  }
}

TEST(PanelPicture, AScaleEnlargesEveryPixelIntoASquareBlock) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // The raw string needs the delimiter x because the store's text ends in a bracket followed by a
  // quote, which would close a plain raw string early.
  const std::string pins =
      R"x("pins": {"# Sources": 3, "# Targets": 3, "Matrix Value Store": "(3,3,1)(1,1,-50.00)"})x";
  const fs::path dir = scratch() / "one";
  fs::create_directories(dir);
  const RunResult r =
      renderIn(dir, editorPatch(std::string(R"("panelSize": "fit", )") + pins,
                                R"({"panels": {"editor": {"file": "one.png", "scale": 1}}})"));
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path dir3 = dir.parent_path() / "three";
  fs::create_directories(dir3);
  const RunResult r3 =
      renderIn(dir3, editorPatch(std::string(R"("panelSize": "fit", )") + pins,
                                 R"({"panels": {"editor": {"file": "three.png", "scale": 3}}})"));
  ASSERT_EQ(r3.status, 0) << r3.err;
  const auto one = readPng(dir / "out" / "one.png");
  const auto three = readPng(dir3 / "out" / "three.png");
  ASSERT_TRUE(one && three);
  ASSERT_EQ(three->width, one->width * 3);
  ASSERT_EQ(three->height, one->height * 3);
  // Mismatches are counted and checked once at the end, so a wrong picture gives one failure and
  // not one for each pixel.
  size_t wrong = 0, differentFromBackground = 0;
  for (int y = 0; y < three->height; ++y)
    for (int x = 0; x < three->width; ++x) {
      const unsigned char* a = three->at(x, y);
      // Whole-number division maps each 3 x 3 block to one source pixel: (4, 7) in the large
      // picture must equal (1, 2) in the small one.
      const unsigned char* b = one->at(x / 3, y / 3);
      wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
      // The top left pixel serves as the background colour. Two blank pictures would pass the
      // block comparison, so some pixel has to differ from it.
      differentFromBackground += a[0] != one->at(0, 0)[0];
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(differentFromBackground, 0u);  // the numbers are in it
  // Three targets * 30 by three sources * 20 is 90 x 60, and three times that is 270 x 180.
  EXPECT_NE(r3.out.find("270 x 180 pixels (90 x 60 at scale 3)"), std::string::npos) << r3.out;
}

TEST(PanelPicture, APanelThatDrawsNothingIsWrittenOnlyWhenAskedFor) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // The mixer's panel part paints nothing.
  const fs::path dir = scratch();
  RunResult r = renderIn(dir, editorPatch(R"("pins": {})"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "editor-panel.png"));
  EXPECT_FALSE(fs::exists(dir / "out" / "mixer-panel.png"));
  EXPECT_NE(r.err.find("the panel of \"mixer\" draws nothing"), std::string::npos) << r.err;

  const fs::path asked = dir / "asked";
  fs::create_directories(asked);
  // A panel can be given as a plain file name, as here, or as an object with "file" and "scale".
  // Naming the mixer is what makes its empty picture appear.
  r = renderIn(asked, editorPatch(R"("pins": {})", R"({"panels": {"mixer": "mixer.png"}})"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(asked / "out" / "mixer.png"));
}

TEST(PanelPicture, WrongSizesAndScalesAreErrorsWithTheirPath) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  struct Case {
    std::string patch;
    const char* where;
  };
  std::string mixerFit = editorPatch(R"("pins": {})");
  const std::string mixer = R"({"name": "mixer", "library": "mixer"})";
  // editorPatch has no argument for the mixer's keys, so its entry is swapped in the finished
  // text. The search text must match editorPatch letter for letter; if it is not found, replace
  // throws.
  mixerFit.replace(mixerFit.find(mixer), mixer.size(),
                   R"({"name": "mixer", "library": "mixer", "panelSize": "fit"})");
  // The mixer is the second module, hence /modules/1. In the last case the error belongs to the
  // output and not to panelSize, as the picture would be 4000 * 3 = 12000 pixels wide.
  const std::vector<Case> cases = {
      {editorPatch(R"("panelSize": "big")"),
       "/modules/0/panelSize: expected [width, height] or \"fit\""},
      {mixerFit, "/modules/1/panelSize: module \"mixer\" has no grid panel to fit"},
      {editorPatch("\"pins\": {}", R"({"panels": {"editor": {"file": "a.png", "scale": 0}}})"),
       "/outputs/panels/editor/scale: expected a whole number from 1 to 8"},
      {editorPatch("\"pins\": {}", R"({"panels": {"editor": {"file": "a.png", "size": 2}}})"),
       "/outputs/panels/editor/size: unknown key"},
      {editorPatch(R"("panelSize": [4000, 10])",
                   R"({"panels": {"editor": {"file": "a.png", "scale": 3}}})"),
       "/outputs/panels/editor: the panel of \"editor\" is 4000 x 10 pixels"},
  };
  for (const Case& c : cases) {
    const RunResult r = renderIn(scratch(), c.patch);
    EXPECT_EQ(r.status, 5) << c.where << "\n" << r.err;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
  }
}
