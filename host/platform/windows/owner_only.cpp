/*
 * Builds security attributes that grant file access to the current user alone. currentUserSid
 * copies the identifier out of the process token, and make() puts it into a one-entry access list
 * that the descriptor points to.
 */
#include "platform/windows/owner_only.h"

#include <cstring>

#include "platform/windows/error_text.h"
#include "platform/windows/unique_handle.h"

namespace tavrin::host {

Result<std::vector<unsigned char>> currentUserSid() {
  using R = Result<std::vector<unsigned char>>;
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken))
    return R::failure(lastWindowsErrorText());
  UniqueHandle token(rawToken);
  // The first query only learns the size, the second fills the buffer.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return R::failure(lastWindowsErrorText());
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  // The identifier lies inside `buffer`, so its bytes are copied before that goes.
  return success(std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid)));
}

Result<OwnerOnlyAttributes> OwnerOnlyAttributes::make() {
  using R = Result<OwnerOnlyAttributes>;
  auto sid = currentUserSid();
  if (!sid) return R::failure(sid.error());
  OwnerOnlyAttributes made;
  made.sid_ = std::move(sid.value());
  PSID user = made.sid_.data();
  // ACCESS_ALLOWED_ACE already counts the identifier's first DWORD, hence the subtraction: a
  // 28-byte identifier gives 8 + 12 - 4 + 28 = 44 bytes.
  made.acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user));
  auto* acl = reinterpret_cast<ACL*>(made.acl_.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(made.acl_.size()), ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
      !::InitializeSecurityDescriptor(&made.descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&made.descriptor_, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&made.descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return R::failure(lastWindowsErrorText());
  }
  return success(std::move(made));
}

}  // namespace tavrin::host
