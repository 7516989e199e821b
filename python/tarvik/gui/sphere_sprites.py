"""Atoms as shaded sphere sprites: one point per atom, lit as a ball in the fragment shader.

A merged triangle mesh of a thousand spheres still costs Mesa's software
rasteriser a quarter of a million triangles a frame; one screen-facing
sprite per atom costs one vertex.  The sprite's depth is that of the atom's
centre, so where two balls cut into each other the cut is flat.
"""

from __future__ import annotations

from OpenGL import GL
from OpenGL.GL import shaders
from pyqtgraph.opengl import GLScatterPlotItem
from pyqtgraph.opengl.items.GLScatterPlotItem import SHADER_CORE, SHADER_LEGACY
from PyQt6.QtGui import QOpenGLContext

# Light from the upper left, in front: a diffuse term on a 35 % ambient
# floor and a small highlight.
_SHADING = """
    vec2 xy = (gl_PointCoord - 0.5) * 2.0;
    float r2 = dot(xy, xy);
    if (r2 > 1.0) discard;
    vec3 normal = vec3(xy.x, -xy.y, sqrt(1.0 - r2));
    vec3 light = normalize(vec3(-0.4, 0.5, 1.0));
    float diffuse = max(dot(normal, light), 0.0);
    float shine = pow(max(dot(normal, normalize(light + vec3(0.0, 0.0, 1.0))), 0.0), 24.0);
    vec4 lit = vec4(v_color.rgb * (0.35 + 0.7 * diffuse) + 0.25 * shine, v_color.a);
"""

FRAGMENT_CORE = f"""
    #ifdef GL_ES
    precision mediump float;
    #endif
    in vec4 v_color;
    out vec4 fragColor;
    void main() {{ {_SHADING} fragColor = lit; }}
"""

FRAGMENT_LEGACY = f"""
    #ifdef GL_ES
    precision mediump float;
    #endif
    varying vec4 v_color;
    void main() {{ {_SHADING} gl_FragColor = lit; }}
"""


class SphereSprites(GLScatterPlotItem):
    """A scatter item whose points are drawn as lit balls; with pxMode False, size is the diameter in Å."""

    _shaderProgram = None

    @staticmethod
    def getShaderProgram():
        klass = SphereSprites
        if klass._shaderProgram is not None:
            return klass._shaderProgram
        context = QOpenGLContext.currentContext()
        version = context.format().version()
        if context.isOpenGLES():
            core = version >= (3, 0)
            header = "#version 300 es\n" if core else "#version 100\n"
        else:
            core = version >= (3, 1)
            header = "#version 140\n" if core else "#version 120\n"
        vertex = (SHADER_CORE if core else SHADER_LEGACY)[GL.GL_VERTEX_SHADER]
        fragment = FRAGMENT_CORE if core else FRAGMENT_LEGACY
        program = shaders.compileProgram(
            shaders.compileShader([header, vertex], GL.GL_VERTEX_SHADER),
            shaders.compileShader([header, fragment], GL.GL_FRAGMENT_SHADER),
        )
        # The item binds its arrays to these attribute numbers.
        for location, name in enumerate(("a_position", "a_color", "a_size")):
            GL.glBindAttribLocation(program, location, name)
        GL.glLinkProgram(program)
        klass._shaderProgram = program
        return program
