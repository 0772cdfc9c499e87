// The set-up every contract suite shares: the real service on a free port with a client of it, and, for
// most suites, a user signed in through the form.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {

class ServiceContract : public ::testing::Test {
 protected:
  explicit ServiceContract(ServiceOptions options = {}) : service(options) {}

  ServiceProcess service;
  std::unique_ptr<httplib::Client> client = service.client();
};

class SignedInContract : public ServiceContract {
 protected:
  explicit SignedInContract(const std::string& email, ServiceOptions options = {})
      : ServiceContract(options), user(sign_in_through_form(*client, email)) {}

  SignedIn user;
};

}  // namespace tavrin::service::testing
