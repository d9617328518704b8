# The page that outdated VelmoraChat clients are sent to. It becomes a C string
# literal in the plug-in, so it must be non-empty and free of quotes,
# backslashes, semicolons and white space. A refused value does not stay in the
# cache: the last accepted one (or the default) comes back, so that the next
# configure does not build with a value that was never checked.
set(MSGSIEVE_DEFAULT_UPGRADE_ADDRESS "https://velmorachat.example/download")
set(MSGSIEVE_UPGRADE_ADDRESS "${MSGSIEVE_DEFAULT_UPGRADE_ADDRESS}" CACHE STRING
  "Web address of the page where VelmoraChat clients can be upgraded")
if(MSGSIEVE_UPGRADE_ADDRESS STREQUAL "" OR MSGSIEVE_UPGRADE_ADDRESS MATCHES "[\"\\; \t\r\n]")
  set(refused "${MSGSIEVE_UPGRADE_ADDRESS}")
  if(DEFINED CACHE{MSGSIEVE_ACCEPTED_UPGRADE_ADDRESS})
    set_property(CACHE MSGSIEVE_UPGRADE_ADDRESS PROPERTY VALUE "${MSGSIEVE_ACCEPTED_UPGRADE_ADDRESS}")
  else()
    unset(MSGSIEVE_UPGRADE_ADDRESS CACHE)
  endif()
  message(FATAL_ERROR "MSGSIEVE_UPGRADE_ADDRESS '${refused}' refused: it must be a non-empty address without "
    "quotes, backslashes, semicolons or white space")
endif()
set(MSGSIEVE_ACCEPTED_UPGRADE_ADDRESS "${MSGSIEVE_UPGRADE_ADDRESS}" CACHE INTERNAL "The last upgrade address accepted")
