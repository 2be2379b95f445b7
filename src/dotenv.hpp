#pragma once
// Loads a .env file into the process environment, silently.

namespace tarvik {

// Looks for ".env" from the working directory up to the root and loads the first found.
void load_dotenv();

}  // namespace tarvik
