/*
 * Supplies the Simplified Chinese wording for the English keys, as one map that localized()
 * searches by the exact key text. A key that differs by a single character, such as "..." for "…",
 * is not found and the English is shown.
 */
#include "tables.hpp"

namespace ostravane_platform::text_tables {

const std::unordered_map<std::string_view, std::string_view>& zh_hans() {
  // Built on the first call and kept until the program ends; the views point at string literals,
  // so they stay valid. Values are filled in by position, so a translation must keep them in the
  // key's order: in "%llu h %llu min left" the hours come first in both languages.
  static const std::unordered_map<std::string_view, std::string_view> table{
      // sync state
      {"Can't reach the server", "无法连接服务器"},
      {"1 file couldn't upload", "1 个文件无法上传"},
      {"%lld files couldn't upload", "%lld 个文件无法上传"},
      {"Uploads paused (%lld waiting)", "上传已暂停（%lld 个等待中）"},
      {"Uploading 1 file…", "正在上传 1 个文件…"},
      {"Uploading %lld files…", "正在上传 %lld 个文件…"},
      {"Downloading 1 file…", "正在下载 1 个文件…"},
      {"Downloading %lld files…", "正在下载 %lld 个文件…"},
      {"Signed out", "已退出登录"},
      {"Offline", "离线"},
      {"Connecting…", "正在连接…"},
      {"Up to date", "已是最新"},
      {"Your network is fine; the Ostravane server isn't answering. Changes upload when it's "
       "back.",
       "你的网络正常，但 Ostravane 服务器没有响应。服务器恢复后会上传更改。"},
      {"Your other files are syncing normally.", "你的其他文件正在正常同步。"},
      {"Nothing uploads until you resume.", "在你恢复之前不会上传任何内容。"},
      {"Changes are kept on this Mac and upload when you're back online.",
       "更改保存在这台电脑上，恢复联网后上传。"},
      // transfers
      {"a few seconds left", "还剩几秒"},
      {"%llu s left", "还剩 %llu 秒"},
      {"%lld min left", "还剩 %lld 分钟"},
      {"%llu h left", "还剩 %llu 小时"},
      {"%llu h %llu min left", "还剩 %llu 小时 %llu 分钟"},
      {"Starting…", "正在开始…"},
      {"Preparing…", "正在准备…"},
      {"Paused", "已暂停"},
      {"Retrying…", "正在重试…"},
      {"Retrying: %@", "正在重试：%@"},
      {"Failed", "失败"},
      {"Failed: %@", "失败：%@"},
      {"Uploaded · %@", "已上传 · %@"},
      {"Downloaded · %@", "已下载 · %@"},
      {"%@ of %@", "%@ / %@"},
      {"In full for %@", "为 %@ 完整下载"},
  };
  return table;
}

}  // namespace ostravane_platform::text_tables
