#pragma once
// The updater's fixed texts: error answers shown to the user, the console line, names on disk.
#include <string_view>

namespace mewlark::updater {

// path of the update check below its base
inline constexpr std::string_view kCheckPath = "/update/check";
// check_update: the request could not be sent
inline constexpr std::string_view kNetFailed = "联网失败: ";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseInstalling = "installing";
// folders under the user's cache folder: the program's, and in it the installers'
inline constexpr std::string_view kCacheFolder = "mewlark";
inline constexpr std::string_view kInstallerFolder = "updates";
// installer file name: kInstallerPrefix + version + the platform's suffix
inline constexpr std::string_view kInstallerPrefix = "Mewlark_";
// console line: kLaunchingLine + path + kRestartingLine
inline constexpr std::string_view kLaunchingLine = "[mewlark] launching updater ";
inline constexpr std::string_view kRestartingLine = " -> restarting";
// the installer's switches, in this order
inline constexpr std::string_view kArgP = "/P";
inline constexpr std::string_view kArgUpdate = "/UPDATE";
inline constexpr std::string_view kArgR = "/R";
inline constexpr std::string_view kAlreadyNewest = "当前已是最新版 🐾";
inline constexpr std::string_view kBadAddress = "非法更新地址";
inline constexpr std::string_view kBadVersion = "无效版本号";
// followed by the status code and its reason phrase
inline constexpr std::string_view kHttpFailed = "下载失败: HTTP ";
inline constexpr std::string_view kNotAnInstaller = "下载到的文件不是有效安装包";
inline constexpr std::string_view kIncomplete = "安装包下载不完整，请重试";
// The server ended the body without saying its length or its end: whole or cut cannot be told, and
// the same server would answer the same way again.
inline constexpr std::string_view kUnframed = "服务器没有标明安装包在哪里结束，无法确认它是完整的，已拒绝安装";
inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr std::string_view kHttpsScheme = "https://";
inline constexpr std::string_view kBadLink = "非法链接";
inline constexpr std::string_view kQueryFailed = "查询更新失败: ";
inline constexpr std::string_view kDownloadFailed = "下载更新失败: ";
inline constexpr std::string_view kDownloadBroken = "下载中断: ";
inline constexpr std::string_view kLaunchFailed = "启动安装程序失败: ";
// the installer's signature (minisign's format)
inline constexpr std::string_view kNoUpdateKey = "这个版本没有内置更新公钥，无法验证安装包，请到网页下载新版";
inline constexpr std::string_view kBadUpdateKey = "更新公钥无效（应为 minisign.pub 里的 base64 那一行），无法验证安装包";
// followed by the client's error or "HTTP " + status
inline constexpr std::string_view kSignatureMissing = "获取安装包签名失败: ";
inline constexpr std::string_view kBadSignature = "安装包签名格式不对（应为 minisign 签名文件）";
inline constexpr std::string_view kSignatureMismatch = "安装包签名校验失败，已拒绝安装";
// followed by why the check could not be made (the file unreadable, the crypto library failing)
inline constexpr std::string_view kCannotCheckSignature = "无法校验安装包签名，已拒绝安装: ";
inline constexpr std::string_view kSignatureOtherKey = "安装包不是用这个版本的更新密钥签名的，已拒绝安装";
inline constexpr std::string_view kSignatureSuffix = ".minisig";
// the signed trusted comment is not "mewlark VERSION PLATFORM"
inline constexpr std::string_view kNotARelease = "安装包签名没有写明 Mewlark 的版本和平台，已拒绝安装";
// kWrongPlatform + the signed platform + kWrongPlatformTail
inline constexpr std::string_view kWrongPlatform = "安装包是给 ";
inline constexpr std::string_view kWrongPlatformTail = " 平台的，不是这台电脑的，已拒绝安装";
// kSignedVersion + the signed version + kNotNewerTail: an update never goes back
inline constexpr std::string_view kSignedVersion = "安装包签名的版本 ";
inline constexpr std::string_view kNotNewerTail = " 不比正在运行的版本新，已拒绝安装";
// kSignedVersion + the signed version + kOtherVersionTail
inline constexpr std::string_view kOtherVersionTail = " 不是要安装的版本，已拒绝安装";
// the installer's size and a download that stops moving
inline constexpr std::string_view kTooLarge = "安装包超过 512 MiB，已拒绝下载";
inline constexpr std::string_view kStalled = "下载停滞：服务器一分钟内每秒传来不到 1 KiB，已停止，请稍后重试";
// followed by why: the running program's file or folder and the system's description
inline constexpr std::string_view kCannotReplace = "没有权限替换已安装的 Mewlark，无法在线更新: ";
// the folder installers are saved in: none (no home, cache or runtime folder), or unusable + why
inline constexpr std::string_view kNoDownloadFolder =
    "找不到存放安装包的文件夹（HOME、XDG_CACHE_HOME 和 XDG_RUNTIME_DIR 都没有设置），无法在线更新";
inline constexpr std::string_view kDownloadFolderFailed = "存放安装包的文件夹不能用，无法在线更新: ";
// a cleaned version so long that the installer's file name would pass the system's limit
inline constexpr std::string_view kVersionTooLong = "版本号太长，无法保存安装包";
// followed by the newer program's reason (the system's description): the installed file is untouched
inline constexpr std::string_view kReplaceRefused = "新版没能替换已安装的 Mewlark，当前版本继续运行: ";
// followed by why (the installed file's path): the installed file is not the one this program runs
// from (another build was installed, or an update already put the newer one there); it is left as it
// is, and it is what a restart runs
inline constexpr std::string_view kAnotherInstalled = "已经安装了另一个 Mewlark，新版没有覆盖它；重启 Mewlark 就会运行那一个: ";
// kReplacedHead + version + kReplacedMiddle + why + kReplacedTail: the installed file is the newer
// one, but the newer program did not take over
inline constexpr std::string_view kReplacedHead = "新版 v";
inline constexpr std::string_view kReplacedMiddle = " 已经替换好，但没能自动重启（";
inline constexpr std::string_view kReplacedTail = "），下次启动 Mewlark 就是新版了 🐾";
// a second install_update while one runs
inline constexpr std::string_view kInstallBusy = "已有一个更新正在下载安装，请稍候";

}  // namespace mewlark::updater
