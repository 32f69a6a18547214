// Commands that merge versions of month files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "merge_output.h"
#include "tool_output.h"
#include "torvex/file_system.h"
#include "torvex/merge.h"

namespace torvex::app {

int RunMergeFile(Context& ctx) {
  if (ctx.args.size() != 3) {
    return UsageError(ctx, "merge-file", "merge-file needs three files: BASE OURS THEIRS");
  }
  FileSystem& fs = *ctx.env().fs;
  std::string text[3];
  for (size_t i = 0; i < 3; ++i) {
    if (Status st = fs.ReadFile(ctx.args[i], text[i]); !st.ok()) {
      return ctx.Fail(EscapeText(st.text()) + "; nothing was merged");
    }
  }
  auto merged = MergeMonthFiles(MergeSide{text[0], ctx.args[0]}, MergeSide{text[1], ctx.args[1]},
                                MergeSide{text[2], ctx.args[2]});
  if (!merged.ok()) {
    return ctx.Fail(EscapeText(merged.status().text()) + "; nothing was merged",
                    "Mend that line (torvex check names it) and merge again.");
  }
  if (Status st = ReplaceFileAtomically(fs, ctx.args[1], merged->text); !st.ok()) {
    return ctx.Fail(EscapeText(st.text()) + "; " + EscapeText(ctx.args[1]) + " is as it was");
  }
  for (const MergeDecision& d : merged->decisions) {
    ctx.Say("torvex: merged " + EscapeText(ctx.args[1]) + ": " + EscapeText(d.text));
  }
  return 0;
}

}  // namespace torvex::app
