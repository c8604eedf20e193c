// scrub_test.cpp: the passwords of a target found by its text (also when no parser would
// accept it), and the places of a message that show them scrubbed, and only those: a
// short password leaves the rest of the message readable.
#include "scrub.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Tables of literal inputs and expected results drive two functions that hide passwords behind
// ****. scrubbedTarget takes a connection target and gives back its text with the password
// replaced. scrubSecrets edits a message in place, taking the passwords to look for from a target
// and from a separately passed login password. The targets include ones that a URI parser rejects,
// because an error message may quote exactly those.
TEST(Scrub, TargetPasswordsByTheirText) {
  struct Case {
    const char* target;
    // The password runs from the colon after the user to the last '@' before the host, so
    // p@ss/w?rd is hidden whole. An empty password, as in u:@h, gains no stars, and a sqlite path
    // keeps its colon and '@'.
    const char* scrubbed;
  } cases[] = {
      {"postgresql://u:hunter2@[127.0.0.1:5/x", "postgresql://u:****@[127.0.0.1:5/x"},
      {"postgresql://u:pw@h/d?sslmode=disable&password=x%2&a=b",
       "postgresql://u:****@h/d?sslmode=disable&password=****&a=b"},
      {"postgres://u:p@ss/w?rd@h:5/d", "postgres://u:****@h:5/d"},  // '@', '/', '?' inside
      {"postgresql://u@h/d", "postgresql://u@h/d"},
      {"postgresql://u:@h/d", "postgresql://u:@h/d"},
      {"postgresql://[::1]:5/d", "postgresql://[::1]:5/d"},
      {"sqlite:/home/a:b@c.db", "sqlite:/home/a:b@c.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(vtlib::scrubbedTarget(c.target), c.scrubbed);
  }
}

TEST(Scrub, MessagesLoseThePasswordsAndNothingElse) {
  struct Case {
    const char* what;
    const char* target;
    // The login password given apart from the target; empty when the target alone supplies the
    // secret.
    const char* password;
    std::string text;
    // Equal to text when nothing may be hidden: the password o must not eat letters of "login" or
    // "to". Of two Pw9 in one message, only the quoted one is replaced.
    std::string scrubbed;
  } cases[] = {
      {"a malformed URI quoted whole", "postgresql://u:hunter2@[127.0.0.1:5/x", "",
       "cannot connect: missing \"]\" in URI: \"postgresql://u:hunter2@[127.0.0.1:5/x\"",
       "cannot connect: missing \"]\" in URI: \"postgresql://u:****@[127.0.0.1:5/x\""},
      {"a bad percent escape quoting the password", "postgresql://u:hun%zzter@h/d", "",
       "invalid percent-encoded token: \"hun%zzter\"", "invalid percent-encoded token: \"****\""},
      {"a password parameter quoted", "postgresql://h/d?password=s3%zz&x=1", "",
       "invalid percent-encoded token: \"s3%zz\"", "invalid percent-encoded token: \"****\""},
      {"a password parameter at the end of a quoted stretch", "postgresql://h/d?password=s3", "",
       "bad: ?password=s3 (and ?password=s3x, password=s3&)",
       "bad: ?password=**** (and ?password=s3x, password=s3&)"},
      {"a password cut by the parser into a host name", "postgresql://u:pa@ss@h:5/d", "",
       "could not translate host name \"ss@h\" to address",
       "could not translate host name \"****@h\" to address"},
      {"a short wrong password", "postgresql://u@h/d", "o",
       "login failed: connection to server failed: password authentication failed for user "
       "\"u\"",
       "login failed: connection to server failed: password authentication failed for user "
       "\"u\""},
      {"a short URI password", "postgresql://u:o@host/d", "",
       "login failed: connection to server at \"host\" failed for user \"u\"",
       "login failed: connection to server at \"host\" failed for user \"u\""},
      {"a user name the password also holds", "postgresql://u:hunter2@h/d", "",
       "failed for user \"u\"", "failed for user \"u\""},
      {"the login password quoted", "postgresql://u@h/d", "Pw9", "value \"Pw9\" and Pw9",
       "value \"****\" and Pw9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // scrubSecrets changes its argument, and the case is const, so it works on a copy.
    std::string text = c.text;
    vtlib::scrubSecrets(text, c.target, c.password);
    EXPECT_EQ(text, c.scrubbed);
  }
}

}  // namespace
