# Builds /app.css from src/app.css: the @import of the program's additions is
# replaced in place by their text inside the layer "app".
# Usage: cmake -DSRC=<src/app.css> -DADD=<app/styles.css> -DOUT=<app.css> -P build-css.cmake
file(READ ${SRC} src)
file(READ ${ADD} add)
set(marker "@import \"../app/styles.css\" layer(app);")
string(FIND "${src}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SRC}: the import of the program's additions is missing")
endif()
string(REPLACE "${marker}" "@layer app {\n${add}}" out "${src}")
file(WRITE ${OUT}.tmp "${out}")
file(RENAME ${OUT}.tmp ${OUT})
