@echo off
rem Undoes what the local agent set up for the user who runs this: removes its login item (the Task
rem Scheduler task), stops the running agent and, unless --keep-token, removes its folder in the
rem roaming application-data folder, which holds the pairing token and the pairing page. Prints each
rem thing it removed; what is already gone is skipped, so a second run is a no-op.
rem   qtb-kestrow-agent-uninstall [--keep-token]
setlocal EnableExtensions EnableDelayedExpansion

set "program=qtb-kestrow-agent"
set "task=com.dravemont.qtbkestrowagent"
set "address=127.0.0.1:47600"

set "keep_token=no"
if "%~1"=="--keep-token" (
  set "keep_token=yes"
  shift
) else if "%~1"=="-h" (
  call :print_usage
  exit /b 0
) else if "%~1"=="--help" (
  call :print_usage
  exit /b 0
)
if not "%~1"=="" (
  call :print_usage 1>&2
  exit /b 2
)

if "%APPDATA%"=="" (
  echo %program%-uninstall: APPDATA is not defined>&2
  exit /b 1
)
rem The folder the agent picks: its name in the roaming application-data folder.
set "token_folder=%APPDATA%\%program%"
set "token_file=%token_folder%\token"
set "did_something=no"

rem 1. The task first: it starts the agent again within a minute of its stopping, and a started
rem    agent would register the task again. schtasks fails on a task that is not there.
schtasks /Delete /TN "%task%" /F >nul 2>&1
if not errorlevel 1 (
  echo removed the login item %task% ^(Task Scheduler^)
  set "did_something=yes"
)

rem 2. An agent still running: asked to quit with the stored token.
if exist "%token_file%" call :stop_agent

rem 3. The token and the pairing page, with the folder that holds them.
if exist "%token_folder%\" (
  if "%keep_token%"=="yes" (
    echo kept %token_folder% ^(the pairing token^), as asked
  ) else (
    rmdir /s /q "%token_folder%" >nul 2>&1
    if exist "%token_folder%\" (
      echo %program%-uninstall: cannot remove %token_folder%>&2
      exit /b 1
    )
    echo removed %token_folder%
    set "did_something=yes"
  )
)

if "%did_something%"=="no" echo nothing to remove
exit /b 0

rem Sends /quit with the stored token and waits, at most 5 s, until nothing answers on the port.
rem curl.exe comes with Windows 10 1803 and later.
:stop_agent
where curl.exe >nul 2>&1
if errorlevel 1 (
  echo curl.exe is missing: a running agent cannot be asked to quit ^(end it in Task Manager^)>&2
  exit /b 0
)
rem The token is the file's first line (for /f reads a last line that has no line end too).
set "token="
for /f "usebackq delims=" %%t in ("%token_file%") do if not defined token set "token=%%t"
rem curl's status tells what happened: 0 the agent took the token and quits, 7 nothing listens,
rem 22 the program on the port refused the token, others no answer in time.
curl.exe --silent --fail --noproxy "*" --max-time 5 --output NUL --header "Authorization: Bearer %token%" --request POST http://%address%/quit >nul 2>&1
set "result=%errorlevel%"
if "%result%"=="7" exit /b 0
if "%result%"=="22" (
  echo the program on %address% refused the stored token; it keeps running>&2
  exit /b 0
)
if not "%result%"=="0" (
  echo the program on %address% did not answer /quit ^(curl status %result%^); it keeps running>&2
  exit /b 0
)
set /a tries=0
:wait_for_quit
curl.exe --silent --noproxy "*" --max-time 1 --output NUL http://%address%/ping >nul 2>&1
if errorlevel 1 goto quit_done
set /a tries+=1
if %tries% geq 50 goto quit_done
rem About a tenth of a second: cmd has no sleep, and timeout.exe needs a console.
ping -n 1 -w 100 192.0.2.1 >nul 2>&1
goto wait_for_quit
:quit_done
echo stopped the running agent
set "did_something=yes"
exit /b 0

:print_usage
echo usage: %program%-uninstall [--keep-token]
exit /b 0
