// The hill's pages, made from the same JSON values the API answers. Every
// text that comes from a value goes through Escape, the one escaping
// function; the pages carry no script (the embedded arena has its own) and
// load nothing from elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "submission.h"

namespace kv::hill {

// text with &, <, >, " and ' as character references: safe in element
// content and in quoted attribute values.
std::string Escape(std::string_view text);

std::string StandingsPage(const nlohmann::json& standings);
std::string ProgramPage(const nlohmann::json& program, const nlohmann::json& matches);
// arenaUrl: the embedded arena's address with the match set up.
std::string MatchPage(const nlohmann::json& match, const std::string& arenaUrl);
std::string QueuePage(const nlohmann::json& queue);
std::string SubmitPage();
// submitted: the API's answer to a submission ("id", "token", "warnings").
std::string SubmittedPage(const nlohmann::json& submitted);
std::string WithdrawnPage(int64_t id);
std::string ErrorPage(int status, const std::string& message);

// The fragment ("match=...") of the browser arena's link that sets match
// (a MatchJson value with the images in base64) up.
std::string ArenaFragment(const nlohmann::json& match);

}  // namespace kv::hill
