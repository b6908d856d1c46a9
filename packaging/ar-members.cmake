# Included by the scripts cpack runs after it has made the packages: the
# members of a .deb, an ar archive, as the scripts find them.

# ar_members(PACKAGE OUT_VAR): one "NAME:OFFSET:SIZE" item for each member,
# in order, where OFFSET is that of its 60-byte header (name 16, date 12,
# owner 6, group 6, mode 8, size 10, "`\n") and SIZE the length of its data.
function(ar_members package out_var)
  file(SIZE "${package}" length)
  set(members "")
  set(offset 8) # after "!<arch>\n"
  while(offset LESS length)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 0 16 name)
    string(STRIP "${name}" name)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    list(APPEND members "${name}:${offset}:${size}")
    # Members are padded to an even length.
    math(EXPR offset "${offset} + 60 + ${size} + (${size} % 2)")
  endwhile()
  set(${out_var} "${members}" PARENT_SCOPE)
endfunction()
